// Small text helpers shared by every layer. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::core {

namespace text_detail {
// An ASCII byte that is not white space: a text that starts and ends with one needs no trim.
inline bool ends_no_space(unsigned char c) { return c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D); }
std::string_view trim_white_space_ends(std::string_view text);
}  // namespace text_detail

// The text without Unicode white space (the White_Space property) at either end. Bytes that
// are not well-formed UTF-8 count as non-space and stay.
inline std::string_view trim_white_space(std::string_view text) {
  if (!text.empty() && text_detail::ends_no_space(static_cast<unsigned char>(text.front())) &&
      text_detail::ends_no_space(static_cast<unsigned char>(text.back()))) {
    return text;
  }
  return text_detail::trim_white_space_ends(text);
}

// The text without Unicode white space at its start.
std::string_view trim_white_space_start(std::string_view text);

// The text without any Unicode white space, wherever it stands ("1 234,56" with a
// non-breaking space -> "1234,56").
std::string remove_white_space(std::string_view text);

// Full Unicode lower-casing, independent of any locale ("ÉCOLE" -> "école", "ΟΔΟΣ" -> "οδος"
// with a final sigma). The text may change length.
std::string lower_case(std::string_view text);

// Full Unicode upper-casing, independent of any locale; full mappings may change the length
// ("ß" -> "SS", the ligature "ﬁ" -> "FI").
std::string upper_case(std::string_view text);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

// The bytes read as UTF-8, every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kestrune::core
