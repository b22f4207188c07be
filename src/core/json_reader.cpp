/*
 * Reads JSON text in one forward pass and throws at the first fault. The reader's state is a byte
 * position and the number of levels still allowed. A caller peeks to skip white space and see the
 * next byte, then picks the method that consumes it. Containers go through open, then next_element
 * or next_member until false, then close and end_array or end_object. Every fault of the reader
 * ends in fail, which derives line and column from the position and turns the chain of JsonPath
 * links into text.
 */
#include "core/json_reader.hpp"

#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrune::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Does not test for surrogates or for values above 0x10FFFF, so the caller must exclude them, as
// escape does. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_path(std::string& out, const JsonPath* path) {
  if (path == nullptr) return;
  // Links point from child to parent, so recursing first writes the outermost link first.
  append_path(out, path->parent);
  if (path->is_index) {
    out += '[';
    out += std::to_string(path->index);
    out += ']';
  } else {
    // The dot only separates: none stands before a first member or before an index, as in
    // `lines[0].quantity`.
    if (!out.empty()) out += '.';
    out += path->key;
  }
}

std::string compose_detail(const std::string& path, const std::string& message, std::size_t line, std::size_t column) {
  std::string detail;
  if (!path.empty()) {
    detail += path;
    detail += ": ";
  }
  detail += message;
  detail += " at line ";
  detail += std::to_string(line);
  detail += " column ";
  detail += std::to_string(column);
  return detail;
}

}  // namespace

std::string path_text(const JsonPath* path) {
  std::string out;
  append_path(out, path);
  return out;
}

// The detail is composed from the members, as the parameters have been moved from by then. This
// relies on detail_ being declared after the other members, since members are initialised in
// declaration order.
JsonFault::JsonFault(Class cls, std::string path, std::string message, std::size_t line, std::size_t column)
    : cls_(cls),
      path_(std::move(path)),
      message_(std::move(message)),
      line_(line),
      column_(column),
      detail_(compose_detail(path_, message_, line_, column_)) {}

std::string_view syntax_message(JsonSyntax code) {
  switch (code) {
    case JsonSyntax::EofWhileParsingList: return "EOF while parsing a list";
    case JsonSyntax::EofWhileParsingObject: return "EOF while parsing an object";
    case JsonSyntax::EofWhileParsingString: return "EOF while parsing a string";
    case JsonSyntax::EofWhileParsingValue: return "EOF while parsing a value";
    case JsonSyntax::ExpectedColon: return "expected `:`";
    case JsonSyntax::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case JsonSyntax::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case JsonSyntax::ExpectedSomeIdent: return "expected ident";
    case JsonSyntax::ExpectedSomeValue: return "expected value";
    case JsonSyntax::InvalidEscape: return "invalid escape";
    case JsonSyntax::InvalidNumber: return "invalid number";
    case JsonSyntax::NumberOutOfRange: return "number out of range";
    case JsonSyntax::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case JsonSyntax::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonSyntax::KeyMustBeAString: return "key must be a string";
    case JsonSyntax::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case JsonSyntax::TrailingComma: return "trailing comma";
    case JsonSyntax::TrailingCharacters: return "trailing characters";
    case JsonSyntax::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case JsonSyntax::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  // Reached only for a value that is none of the enumerators.
  return "invalid JSON";
}

std::string shortest_float_text(double value) {
  // Zero compares equal to -0.0, so the sign has to be taken from signbit.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Shortest round-trip digits in scientific form ("1.25e+02"), laid out again: plain
  // notation for magnitudes from 1e-5 up to 1e16, otherwise "d.ddde<exp>".
  std::array<char, 64> buf{};
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // Copied into a string because atoi needs a terminator; it accepts the sign, so "+02" gives 2.
  const int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the first digit
  // How many zeros a whole number needs after its digits; negative when some digits belong behind
  // the point. For 125, "1.25e+02" gives digits "125", kk 3 and k 0, hence "125.0".
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 2.5 has digits "25" and kk 1, so one digit goes before
    // it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Below 1, -kk zeros follow the point: 0.001 has exponent -3 and kk -2, giving "0." then "00"
    // then "1".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point: 1e20 has kk 21, beyond the plain range, and is written
    // "1e20".
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Float: return "floating point `" + shortest_float_text(n.f) + "`";
  }
  return {};
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, pass
        // as control characters and break UTF-8 text apart.
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// --- JsonReader -----------------------------------------------------------------------------

std::optional<char> JsonReader::peek() {
  // The skipped white space is consumed for good, so syntax_at_peek afterwards points at the byte
  // returned here, and a second peek returns the same byte.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

void JsonReader::fail(JsonFault::Class cls, std::string message, std::size_t at, const JsonPath* path) const {
  const std::string_view before = text_.substr(0, at);
  const auto nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  // Lines are counted only here, so that reading a text without faults pays nothing for positions.
  for (std::size_t i = 0; i < line_start; ++i) {
    if (text_[i] == '\n') ++line;
  }
  throw JsonFault(cls, path_text(path), std::move(message), line, at - line_start);
}

void JsonReader::syntax_at_peek(JsonSyntax code, const JsonPath* path) const {
  fail(JsonFault::Class::Syntax, std::string(syntax_message(code)), peek_index(), path);
}

void JsonReader::syntax_after(JsonSyntax code, const JsonPath* path) const {
  fail(JsonFault::Class::Syntax, std::string(syntax_message(code)), pos_, path);
}

void JsonReader::data_after(std::string message, const JsonPath* path) const {
  fail(JsonFault::Class::Data, std::move(message), pos_, path);
}

// Scalars are consumed before the fault, so its column lies behind them, while a bracket is left
// in place and not counted. A malformed scalar never gets this message: the method reading it
// throws its own syntax fault first.
void JsonReader::invalid_type(std::string_view expected, const JsonPath* path) {
  std::string found;
  // Reads the byte without peek, so white space must already be skipped. At the end of the text
  // the '\0' falls through to "expected value".
  const char c = pos_ < text_.size() ? text_[pos_] : '\0';
  switch (c) {
    case 'n':
      eat();
      literal_rest("ull", path);
      found = "null";
      break;
    case 't':
      eat();
      literal_rest("rue", path);
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      literal_rest("alse", path);
      found = "boolean `false`";
      break;
    case '"':
      eat();
      found = "string " + quoted_text(string_after_quote(path));
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(number(path));
      } else {
        syntax_at_peek(JsonSyntax::ExpectedSomeValue, path);
      }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  data_after(std::move(message), path);
}

void JsonReader::container_fault(char closer, std::string message, const JsonPath* path) {
  // Eating the closer moves the reported column past it: for `{}` with a member missing it is 2,
  // not 1.
  if (peek() == closer) eat();
  data_after(std::move(message), path);
}

void JsonReader::open(const JsonPath* path) {
  // The count starts at 128, so 127 open levels leave 1 and the next one reaches 0. The check
  // comes before eat(), which places the fault at the bracket itself.
  if (--depth_left_ == 0) syntax_at_peek(JsonSyntax::RecursionLimitExceeded, path);
  eat();
}

// The first wrong byte is consumed before the fault, so `nul]` fails at column 4. What follows a
// complete literal is not looked at here but left to the next read.
void JsonReader::literal_rest(std::string_view rest, const JsonPath* path) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingValue, path);
    const char c = text_[pos_++];
    if (c != expected) syntax_after(JsonSyntax::ExpectedSomeIdent, path);
  }
}

std::uint16_t JsonReader::hex_escape(const JsonPath* path) {
  // With fewer than four bytes left, the position jumps to the end and the fault is a premature
  // end, even if one of those bytes is no hex digit.
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    syntax_after(JsonSyntax::EofWhileParsingString, path);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_digit_value(text_[pos_++]);
    if (v < 0) syntax_after(JsonSyntax::InvalidEscape, path);
    // Each digit shifts the earlier ones up by four bits: `00e9` ends as 0xE9. Four digits exactly
    // fill the 16 bits.
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

// Called with the backslash already consumed; appends the decoded character to `out`.
void JsonReader::escape(std::string& out, const JsonPath* path) {
  if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingString, path);
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: syntax_after(JsonSyntax::InvalidEscape, path);
  }
  const std::uint16_t n1 = hex_escape(path);
  // A trailing surrogate cannot come first, and it is reported with the same message as a leading
  // one without its partner.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) syntax_after(JsonSyntax::LoneLeadingSurrogateInHexEscape, path);
  // Outside the surrogate range the unit is the code point itself.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingString, path);
    if (text_[pos_++] != expected) syntax_after(JsonSyntax::UnexpectedEndOfHexEscape, path);
  }
  const std::uint16_t n2 = hex_escape(path);
  if (n2 < 0xDC00 || n2 > 0xDFFF) syntax_after(JsonSyntax::LoneLeadingSurrogateInHexEscape, path);
  append_utf8(out, (((static_cast<std::uint32_t>(n1) - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

std::string JsonReader::string_after_quote(const JsonPath* path) {
  std::string out;
  for (;;) {
    const std::size_t start = pos_;
    // Plain bytes are gathered as a run and appended at once. The unsigned type lets bytes from
    // 0x80 up pass, instead of counting as below 0x20.
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingString, path);
    const char c = text_[pos_++];
    if (c == '"') {
      // Checked on the whole decoded text, so a multi-byte character cut short by an escape or by
      // the closing quote is found too. The fault is placed after that quote.
      if (!is_valid_utf8(out)) syntax_after(JsonSyntax::InvalidUnicodeCodePoint, path);
      return out;
    }
    // The run stops only at a quote, a backslash or a control byte, so here just the last is left.
    if (c != '\\') syntax_after(JsonSyntax::ControlCharacterWhileParsingString, path);
    escape(out, path);
  }
}

void JsonReader::skip_string(const JsonPath* path) {
  for (;;) {
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingString, path);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    // The control byte is not consumed here, so the reported position is one byte earlier than in
    // string_after_quote.
    if (c != '\\') syntax_after(JsonSyntax::ControlCharacterWhileParsingString, path);
    ++pos_;
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingString, path);
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': hex_escape(path); break;
      default: syntax_after(JsonSyntax::InvalidEscape, path);
    }
  }
}

// Checks the number's grammar only and converts nothing. The first byte must exist, as it is read
// without a bounds test. Scanning stops at the first byte that cannot continue the number: `12]`
// yields `12` and leaves the bracket for the next step.
std::string_view JsonReader::scan_number(const JsonPath* path, bool& integral) {
  const std::size_t start = pos_;
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingValue, path);
  const char first = text_[pos_++];
  if (first == '0') {
    // Only one leading zero.
    if (pos_ < text_.size() && is_digit(text_[pos_])) syntax_at_peek(JsonSyntax::InvalidNumber, path);
  } else if (first >= '1' && first <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    syntax_after(JsonSyntax::InvalidNumber, path);
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    // A fraction or exponent makes the number a double even if its value is whole, as with `1.0`
    // or `1e2`.
    integral = false;
    ++pos_;
    const std::size_t digits_at = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // At least one digit must follow the point: `1.` at the end of the text is a premature end,
    // `1.x` an invalid number at the `x`.
    if (pos_ == digits_at) {
      syntax_at_peek(pos_ < text_.size() ? JsonSyntax::InvalidNumber : JsonSyntax::EofWhileParsingValue, path);
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) syntax_after(JsonSyntax::EofWhileParsingValue, path);
    // The byte is consumed before the fault is raised, so `1ex` fails after the `x`.
    if (!is_digit(text_[pos_++])) syntax_after(JsonSyntax::InvalidNumber, path);
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

// Only the form is checked, not the range: `1e999` is skipped here, while number() refuses it.
void JsonReader::skip_number(const JsonPath* path) {
  bool integral;
  scan_number(path, integral);
}

JsonNumber JsonReader::number(const JsonPath* path) {
  bool integral;
  const std::string_view text = scan_number(path, integral);
  const bool negative = text.front() == '-';
  JsonNumber n;
  if (integral) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    // Fails for magnitudes above 2^64 - 1, which then drop to the double below:
    // 18446744073709551616 is read as a Float.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = magnitude;
        return n;
      }
      // -0 and magnitudes beyond the signed range are read as doubles.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        n.kind = JsonNumber::Kind::Signed;
        // Unsigned subtraction wraps, so the cast also yields the smallest signed value for a
        // magnitude of 2^63, where negating a signed integer would overflow.
        n.i = static_cast<std::int64_t>(0 - magnitude);
        return n;
      }
    }
  }
  n.kind = JsonNumber::Kind::Float;
  // strtod needs a terminator, which a view into the text does not have; hence the copy.
  n.f = std::strtod(std::string(text).c_str(), nullptr);
  // Overflow yields infinity and is refused, whereas a number too small for a double is kept as
  // strtod returns it.
  if (std::isinf(n.f)) syntax_after(JsonSyntax::NumberOutOfRange, path);
  return n;
}

// Clears `first` itself, so a caller passes the same variable on each call and never changes it. A
// value must be read between calls.
bool JsonReader::next_element(bool& first, const JsonPath* path) {
  auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingList, path);
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    eat();
    c = peek();
    if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c == ']') syntax_at_peek(JsonSyntax::TrailingComma, path);
    return true;
  }
  if (!first) syntax_at_peek(JsonSyntax::ExpectedListCommaOrEnd, path);
  // A comma right after the bracket also gets here: `[,1]` returns true at the comma, and the
  // value reader refuses it.
  first = false;
  return true;
}

bool JsonReader::next_member(bool& first, std::string& key, const JsonPath* path) {
  auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingObject, path);
  if (*c == '}') return false;
  // With `first` still true a leading comma is not eaten: `{,` ends below as "key must be a
  // string".
  if (*c == ',' && !first) {
    eat();
    c = peek();
  } else if (first) {
    first = false;
  } else {
    syntax_at_peek(JsonSyntax::ExpectedObjectCommaOrEnd, path);
  }
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
  if (*c == '"') {
    eat();
    key = string_after_quote(path);
    return true;
  }
  // An empty object has returned above, so a `}` here can only follow a comma, as in `{"a":1,}`.
  if (*c == '}') syntax_at_peek(JsonSyntax::TrailingComma, path);
  syntax_at_peek(JsonSyntax::KeyMustBeAString, path);
}

void JsonReader::colon(const JsonPath* path) {
  const auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingObject, path);
  if (*c != ':') syntax_at_peek(JsonSyntax::ExpectedColon, path);
  eat();
}

// Once next_element has returned false the bracket is sure to be next. The other branches serve a
// caller that stops earlier with elements left over: `,2` gives trailing characters, `,]` a
// trailing comma.
void JsonReader::end_array(const JsonPath* path) {
  const auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingList, path);
  if (*c == ']') {
    eat();
    return;
  }
  if (*c == ',') {
    eat();
    syntax_at_peek(peek() == ']' ? JsonSyntax::TrailingComma : JsonSyntax::TrailingCharacters, path);
  }
  syntax_at_peek(JsonSyntax::TrailingCharacters, path);
}

void JsonReader::end_object(const JsonPath* path) {
  const auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingObject, path);
  if (*c == '}') {
    eat();
    return;
  }
  // The comma is not consumed, and what follows it is not examined: any comma here is reported as
  // a trailing one, at its own position.
  syntax_at_peek(*c == ',' ? JsonSyntax::TrailingComma : JsonSyntax::TrailingCharacters, path);
}

bool JsonReader::skip_scalar_or_open(char c, const JsonPath* path) {
  switch (c) {
    case 'n':
      eat();
      literal_rest("ull", path);
      return false;
    case 't':
      eat();
      literal_rest("rue", path);
      return false;
    case 'f':
      eat();
      literal_rest("alse", path);
      return false;
    case '"':
      eat();
      skip_string(path);
      return false;
    case '[':
    // The level opened here is given back by skip_value when it meets the matching bracket.
    case '{': open(path); return true;
    default:
      if (c == '-' || is_digit(c)) {
        skip_number(path);
      } else {
        syntax_at_peek(JsonSyntax::ExpectedSomeValue, path);
      }
      return false;
  }
}

void JsonReader::skip_member_key(const JsonPath* path) {
  auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingObject, path);
  if (*c != '"') syntax_at_peek(JsonSyntax::KeyMustBeAString, path);
  eat();
  skip_string(path);
  c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingObject, path);
  if (*c != ':') syntax_at_peek(JsonSyntax::ExpectedColon, path);
  eat();
}

void JsonReader::skip_value(const JsonPath* path) {
  // Open brackets of the skipped value; a loop instead of recursion, so that nesting
  // costs no stack, while every level still counts against the limit.
  std::vector<char> open_frames;
  const int depth_before = depth_left_;
  for (;;) {
    // A value is expected here.
    auto c = peek();
    if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    const bool opened = skip_scalar_or_open(*c, path);
    // Only brackets are pushed, so a lone scalar leaves the stack empty and ends the skip at once.
    if (opened) open_frames.push_back(*c);
    if (open_frames.empty()) return;
    // What follows a value, or an opening bracket: a comma, closing brackets, or the first
    // value of a new frame.
    bool accept_comma = !opened;
    // In `[1,[]]` the `1` breaks out to be read as a value, then the comma is eaten and breaks out
    // for the next one. The inner `]` pops its frame and stays in this loop, since a finished
    // container counts as a value, and the last `]` empties the stack.
    for (;;) {
      const char frame = open_frames.back();
      c = peek();
      if (!c) {
        syntax_at_peek(frame == '[' ? JsonSyntax::EofWhileParsingList : JsonSyntax::EofWhileParsingObject, path);
      }
      // A trailing comma is accepted here and refused by the next step: `[1,]` as "expected
      // value", `{"a":1,}` as "key must be a string".
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
        eat();
        open_frames.pop_back();
        close();
        if (open_frames.empty()) {
          depth_left_ = depth_before;
          return;
        }
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        syntax_at_peek(frame == '[' ? JsonSyntax::ExpectedListCommaOrEnd : JsonSyntax::ExpectedObjectCommaOrEnd, path);
      }
      // Reached only straight after an opening bracket, when the next byte starts the first
      // element or key.
      break;
    }
    // In an object, a key and its colon must be passed before the loop can expect a value again.
    if (open_frames.back() == '{') skip_member_key(path);
  }
}

// Recurses once per nested container; open() bounds the depth, so deep input ends in a fault
// instead of exhausting the stack.
nlohmann::json JsonReader::any_value(const JsonPath* path) {
  const auto c = peek();
  if (!c) syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
  switch (*c) {
    case 'n':
      eat();
      literal_rest("ull", path);
      return nullptr;
    case 't':
      eat();
      literal_rest("rue", path);
      return true;
    case 'f':
      eat();
      literal_rest("alse", path);
      return false;
    case '"': eat(); return string_after_quote(path);
    case '[': {
      open(path);
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      for (std::size_t i = 0; next_element(first, path); ++i) {
        // The link lives in this loop pass and points to the caller's link, so it must not be kept
        // after the nested call returns.
        const JsonPath at = JsonPath::element(path, i);
        array.push_back(any_value(&at));
      }
      close();
      end_array(path);
      return array;
    }
    case '{': {
      open(path);
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      std::string key;
      while (next_member(first, key, path)) {
        // The link only views `key`, which must stay unchanged until the value is read; a nested
        // object has its own `key`.
        const JsonPath at = JsonPath::member(path, key);
        colon(&at);
        // When a member name occurs twice, the later value replaces the earlier one.
        object[key] = any_value(&at);
      }
      close();
      end_object(path);
      return object;
    }
    default: break;
  }
  if (*c != '-' && !is_digit(*c)) syntax_at_peek(JsonSyntax::ExpectedSomeValue, path);
  const JsonNumber n = number(path);
  // Each kind is returned in its own type, so a large unsigned integer reaches the JSON value
  // without passing through a double.
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return n.u;
    case JsonNumber::Kind::Signed: return n.i;
    case JsonNumber::Kind::Float: return n.f;
  }
  return nullptr;
}

}  // namespace kestrune::core
