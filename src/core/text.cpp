/*
 * Trims, re-cases, checks and decodes UTF-8 text without keeping state between calls. The trims
 * settle ASCII bytes themselves and walk code points with ICU from the first other byte on; they
 * return views into the caller's text, so that text must outlive them. Case mapping goes through
 * ICU's root rules, while the lossy reading, percent decoding and number parsing work on bytes
 * alone. Lengths handed to ICU are 32-bit, which bounds the texts those functions can take.
 */
#include "core/text.hpp"

#include <cstdint>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrune::core {

namespace {

// The White_Space characters below U+0080: tab, line feed, vertical tab, form feed, carriage
// return and space. ASCII bytes are settled here; ICU is asked only about the others.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t ascii = 0;
  while (ascii < text.size() && is_ascii_space(static_cast<unsigned char>(text[ascii]))) ++ascii;
  // Stops here when the text is used up (an empty view) or an ASCII non-space follows; a byte from
  // 0x80 on may begin a wider space such as U+00A0 and needs decoding.
  if (ascii == text.size() || static_cast<unsigned char>(text[ascii]) < 0x80) return text.substr(ascii);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto start = static_cast<std::int32_t>(ascii);
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes. The loop ends before start moves, so
    // those bytes stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  return text.substr(std::size_t(start));
}

// Trims the start first, so the backward walk below works on what is left and a text of white
// space alone is already empty by then.
std::string_view text_detail::trim_white_space_ends(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t ascii_end = text.size();
  while (ascii_end > 0 && is_ascii_space(static_cast<unsigned char>(text[ascii_end - 1]))) --ascii_end;
  if (ascii_end == 0 || static_cast<unsigned char>(text[ascii_end - 1]) < 0x80) return text.substr(0, ascii_end);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t start = 0;
  auto end = static_cast<std::int32_t>(ascii_end);
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // Steps back over one whole code point; cutting single bytes could split a character and leave
    // a broken sequence at the end.
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(0, std::size_t(end));
}

std::string remove_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    // Copies the source bytes rather than re-encoding c, so ill-formed sequences come through
    // unchanged.
    out.append(text.substr(std::size_t(start), std::size_t(i - start)));
  }
  return out;
}

std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root rules, so the result does not vary with the server's
  // language setting.
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) throw std::runtime_error("lower_case: no case map");
  const auto length = static_cast<std::int32_t>(text.size());
  // Lower-casing rarely grows a text; one retry with the exact size covers the rest.
  std::string out(text.size() + 16, '\0');
  std::int32_t written =
      ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(), length, &status);
  // On overflow ICU still returns the full length needed. The status must be cleared before the
  // retry, since ICU calls do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(std::size_t(written), '\0');
    written = ucasemap_utf8ToLower(map, out.data(), written, text.data(), length, &status);
  }
  // Closed before the status is looked at, so the throw below does not leak the map.
  ucasemap_close(map);
  if (U_FAILURE(status)) throw std::runtime_error("lower_case: case mapping failed");
  out.resize(std::size_t(written));
  return out;
}

std::string upper_case(std::string_view text) {
  // Pure ASCII text is mapped byte by byte, which spares the trip through UTF-16 and back.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper;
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

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    std::size_t len = 0;
    // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
    // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // A stray continuation byte (80 to BF), C0, C1 or F5 and above cannot begin a character and is
    // replaced alone.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    // Skips only the bytes that fitted. For E2 82 41, k stops at 2: one replacement is written and
    // 41 is read afresh as "A".
    i += k;
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == PlusSign::blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". The decoded byte is not looked at again, so
      // "%252F" becomes "%2F" and no more.
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned_up_to(std::string_view text, std::uint64_t max) {
  // One sign is dropped; a second one fails as a non-digit, and a sign alone leaves an empty text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // With max 255, "255" passes at its last digit since 25 <= (255 - 5) / 10 = 25, while "256"
    // fails since 25 > (255 - 6) / 10 = 24. Testing digit > max first keeps the subtraction from
    // wrapping.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit <= max, asked without overflowing.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kestrune::core
