// Refusals of a request that cannot be read (body, query string, path capture). They are
// answered in plain text ("text/plain; charset=utf-8"), never as an error_key object, and
// before any handler logic runs.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrune::core {

class Rejection : public std::runtime_error {
 public:
  // `text` is the whole answer body, e.g. "Failed to parse the request body as JSON: ...".
  Rejection(int status, std::string text) : std::runtime_error(text), status_(status), text_(std::move(text)) {}
  int status() const noexcept { return status_; }
  const std::string& text() const noexcept { return text_; }

 private:
  int status_;
  std::string text_;
};

}  // namespace kestrune::core
