// The reason phrases of HTTP status codes: those of HTTP's own semantics and of the extensions
// registered beside them, as the registry words them today.
#pragma once

#include <string_view>

namespace kestrune::core {

// "Not Found" for 404; empty for a number that has no phrase (a status line then ends after
// the number and its space).
std::string_view reason_phrase(long status);

}  // namespace kestrune::core
