#include "core/xml_text.hpp"

#include "core/utf8.hpp"

namespace kestrune::core {

namespace {

// Calls each(c, bytes) for every character of `text` in order, c 0 where XML does not allow
// the character or the bytes are no well-formed UTF-8 (then `bytes` is the ill-formed part).
template <class F>
void each_character(std::string_view text, F&& each) {
  for_each_code_point(text, [&](std::int32_t c, std::string_view bytes) {
    each(c >= 0 && xml_char(char32_t(c)) ? char32_t(c) : 0, bytes);
  });
}

std::string escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  each_character(text, [&](char32_t c, std::string_view bytes) {
    switch (c) {
      case 0: break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? "&apos;" : "'"; break;
      default: out.append(bytes);
    }
  });
  return out;
}

}  // namespace

std::string escape_xml_text_and_quotes(std::string_view text) { return escape(text, true); }

std::string escape_xml_text(std::string_view text) { return escape(text, false); }

std::size_t xml_text_length(std::string_view text) {
  std::size_t n = 0;
  each_character(text, [&](char32_t c, std::string_view) { n += c != 0 ? 1 : 0; });
  return n;
}

std::string_view cut_xml_text(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  std::size_t end = 0;
  each_character(text, [&](char32_t c, std::string_view bytes) {
    if (n == limit) return;
    n += c != 0 ? 1 : 0;
    end = std::size_t(bytes.data() - text.data()) + bytes.size();
  });
  return text.substr(0, end);
}

}  // namespace kestrune::core
