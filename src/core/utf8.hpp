// UTF-8 text walked code point by code point, over ICU's macros.
#pragma once

#include <cstdint>
#include <string_view>

#include <unicode/utf8.h>

namespace kestrune::core {

// Calls each(c, bytes) for every code point of `text` in order, with `bytes` its bytes; c < 0
// for bytes that are not well-formed UTF-8 (then `bytes` is the ill-formed part, as short as
// ICU can make it, and the walk goes on after it).
template <class F>
void for_each_code_point(std::string_view text, F&& each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    each(c, text.substr(std::size_t(start), std::size_t(i - start)));
  }
}

}  // namespace kestrune::core
