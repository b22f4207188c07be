#include "api/headers.hpp"

#include <algorithm>

namespace kestrune::api {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<std::string_view> HeaderList::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (same_name(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace kestrune::api
