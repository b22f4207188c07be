/*
 * Escapes text byte by byte, so a multi-byte UTF-8 character becomes several escapes: é gives
 * %C3%A9.
 */
#include "core/percent.hpp"

namespace kestrune::core {

std::string percent_encode(std::string_view text, std::string_view kept, PlusSign plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative, and c >> 4 would index before kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (ch == ' ' && plus == PlusSign::blank) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace kestrune::core
