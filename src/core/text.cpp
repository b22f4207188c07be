#include "core/text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrune::core {

std::string_view trim_white_space_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  return text.substr(std::size_t(start));
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(0, std::size_t(end));
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace kestrune::core
