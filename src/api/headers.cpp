/*
 * Scans the fields in insertion order; the view found points into the list's own string, so a
 * later add() can invalidate it.
 */
#include "api/headers.hpp"

#include "core/ascii.hpp"

namespace kestrune::api {

std::optional<std::string_view> HeaderList::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (core::ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace kestrune::api
