// A request's header fields as a handler reads them: looked up where they are held (the
// transport's parser keeps them; nothing is copied per request). Names compare without
// regard to case; a repeated field answers its first value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::api {

class HeaderView {
 public:
  virtual ~HeaderView() = default;
  // The first value of field `name`, when present; valid while the request is.
  virtual std::optional<std::string_view> find(std::string_view name) const = 0;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // The first value, or "" when absent.
  std::string_view value(std::string_view name) const { return find(name).value_or(std::string_view()); }
};

// Fields held in a list of their own: a request built in code rather than read off a socket.
class HeaderList final : public HeaderView {
 public:
  HeaderList() = default;
  HeaderList(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  std::optional<std::string_view> find(std::string_view name) const override;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace kestrune::api
