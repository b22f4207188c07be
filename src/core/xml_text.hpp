// Text written into XML 1.0 documents. XML 1.0 allows tab, line feed, carriage return and the
// characters from U+0020 on, except the surrogates, U+FFFE and U+FFFF. One character outside
// that set, or one byte that is no well-formed UTF-8, makes the whole document unreadable, so
// the writers here drop them; every other character is copied as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::core {

// Whether XML 1.0 allows the code point in a document.
constexpr bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Character data: "&", "<" and ">" escaped; quotes and apostrophes kept.
std::string escape_xml_text(std::string_view text);

// As escape_xml_text, with '"' and "'" escaped too: safe as element content and as an
// attribute value in either quotes.
std::string escape_xml_text_and_quotes(std::string_view text);

// How many characters of `text` the escaped text holds (those it drops do not count).
std::size_t xml_text_length(std::string_view text);

// `text` up to and with its `limit`-th character that the escaped text holds; characters it
// drops after that one are left out too.
std::string_view cut_xml_text(std::string_view text, std::size_t limit);

}  // namespace kestrune::core
