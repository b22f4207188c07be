#include "core/json_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace kestrune::core {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_text(std::string& out, const nlohmann::json& value) { out += json_text(value); }

namespace {

// What a byte asks of the writer: 0 copy it, 1 escape it, 2 a non-ASCII byte (UTF-8 to check).
constexpr std::array<std::uint8_t, 256> make_byte_kinds() {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = 1;
  kinds['"'] = 1;
  kinds['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) kinds[c] = 2;
  return kinds;
}
constexpr auto kByteKinds = make_byte_kinds();

// Whether any of the eight bytes of `w` is not copied as it is: below 0x20, a quotation mark,
// a backslash or past ASCII. Each test tells whether some byte has the property, which is all
// that is asked (a false alarm would only take the slower path).
constexpr bool needs_care(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | (w & kHigh)) != 0;
}

// How many bytes at the start of `text` are copied as they are.
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    if (needs_care(w)) break;
  }
  while (i < text.size() && kByteKinds[static_cast<unsigned char>(text[i])] == 0) ++i;
  return i;
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t first = plain_prefix(text);  // the first byte not copied as it is
  const std::size_t start = out.size();
  if (first == text.size()) {
    // Most texts (names, numbers, dates, words) need nothing: one copy, quotes included.
    out.resize(start + text.size() + 2);
    char* at = out.data() + start;
    at[0] = '"';
    text.copy(at + 1, text.size());
    at[text.size() + 1] = '"';
    return;
  }
  out.reserve(start + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  bool checked = false;   // the text is known to be well-formed UTF-8
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t kind = kByteKinds[c];
    if (kind == 0) continue;
    if (kind == 2) {
      // Broken UTF-8 never comes through a reader; the library's replacement rules stay the
      // one authority for it. Everything before the first non-ASCII byte is ASCII.
      if (!checked && !is_valid_utf8(text.substr(i))) {
        out.resize(start);
        out += json_text(nlohmann::json(std::string(text)));
        return;
      }
      checked = true;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    append_escaped(out, c);
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json_member(std::string& out, std::string_view lead, std::string_view text) {
  out += lead;
  append_json_string(out, text);
}

void append_json_nullable_member(std::string& out, std::string_view lead, const std::optional<std::string>& text) {
  if (text) {
    append_json_member(out, lead, std::string_view(*text));
  } else {
    out += lead;
    out += "null";
  }
}

}  // namespace kestrune::core
