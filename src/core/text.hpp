// Small text helpers shared by every layer. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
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

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How percent_decode reads "+": as itself (paths), or as a blank (form-encoded queries).
enum class PlusSign { literal, blank };

// Every "%" with two hexadecimal digits (either case) after it becomes the byte they name; a
// "%" without them stays as it is. The result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::literal);

// `text` without the "/" characters at its end, as a base URL is joined to a path
// ("https://h/v1//" -> "https://h/v1"); a text of slashes alone gives "". Nothing else is trimmed.
constexpr std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// An optional "+", then one or more ASCII digits whose value is at most `max`. Anything else
// (an empty text, "-", a blank, any other character, a larger value) gives an empty optional.
std::optional<std::uint64_t> parse_unsigned_up_to(std::string_view text, std::uint64_t max);

}  // namespace kestrune::core
