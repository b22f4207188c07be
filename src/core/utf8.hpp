// UTF-8 validity, as the readers of files, environment values and path captures need it.
#pragma once

#include <string_view>

namespace kestrune::core {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;

}  // namespace kestrune::core
