/*
 * Trims with one pass from each end and returns a view into the caller's bytes, so the result must
 * not outlive them. ASCII is tested directly, and other characters are decoded with ICU.
 */
#include "domain/text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrune::domain {

namespace {

bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());

  std::int32_t begin = 0;
  while (begin < length) {
    if (s[begin] < 0x80) {
      if (!ascii_white_space(s[begin])) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // ICU gives a negative code point for malformed UTF-8, which ends the pass.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }

  std::int32_t end = length;
  while (end > begin) {
    if (s[end - 1] < 0x80) {
      if (!ascii_white_space(s[end - 1])) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 c;
    // Starting at begin keeps the backward decode out of what the first pass removed.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace kestrune::domain
