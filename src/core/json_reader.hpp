// JsonReader: a one-pass reader over a UTF-8 JSON text held in memory. Records are filled
// straight from it (core/record.hpp), without a JSON tree in between.
//
// The first fault stops the reading with a JsonFault: a syntax fault (malformed JSON, a
// premature end, a 128th open level) or a data fault (well-formed JSON that does not fit),
// the path of members and positions leading to it, and the line (from 1) and byte column
// where the reader stopped. Messages and positions are those our clients already see:
//   "lines[0].quantity: invalid type: integer `2`, expected a string at line 1 column 40"
// Two positions are used: "at" a byte just looked at (column = its 1-based column), and
// "after" the bytes consumed so far (column = bytes consumed on the line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::core {

// One link of the way from the body's root to the value being read; the root is nullptr.
// Links live on the stack of the reading functions and become text only for a fault.
struct JsonPath {
  const JsonPath* parent = nullptr;
  std::string_view key;  // member name; unused for an array position
  std::size_t index = 0;
  bool is_index = false;

  static JsonPath member(const JsonPath* parent, std::string_view key) { return {parent, key, 0, false}; }
  static JsonPath element(const JsonPath* parent, std::size_t index) { return {parent, {}, index, true}; }
};

// "customer.name", "lines[2]", "[6]", "tiers[0].min_qty"; empty for the root.
std::string path_text(const JsonPath* path);

class JsonFault : public std::exception {
 public:
  enum class Class : std::uint8_t { Syntax, Data };

  JsonFault(Class cls, std::string path, std::string message, std::size_t line, std::size_t column);

  Class cls() const noexcept { return cls_; }
  bool is_syntax() const noexcept { return cls_ == Class::Syntax; }
  const std::string& path() const noexcept { return path_; }
  const std::string& message() const noexcept { return message_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  // "<path>: <message> at line L column C", the path part left out at the root.
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  Class cls_;
  std::string path_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string detail_;
};

// Syntax messages of the reader.
enum class JsonSyntax : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};
std::string_view syntax_message(JsonSyntax code);

// A JSON number as read: an unsigned or negative integer when it has neither fraction nor
// exponent and fits 64 bits, else the nearest double.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `2.5`": a number as the invalid-type message names it.
std::string describe_number(const JsonNumber& n);
// Shortest round-trip text of a double: 1.0, 2.5, 1e20, 0.001, -0.0.
std::string shortest_float_text(double value);
// A text between double quotes, escaped as JSON strings are written.
std::string quoted_text(std::string_view text);

class JsonReader {
 public:
  // Open arrays and objects allowed at once, the body's own value included.
  static constexpr int kMaxDepth = 127;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte
  // without consuming it, or nullopt at the end of the text.
  std::optional<char> peek();
  void eat() { ++pos_; }
  std::size_t offset() const noexcept { return pos_; }

  [[noreturn]] void syntax_at_peek(JsonSyntax code, const JsonPath* path) const;
  [[noreturn]] void syntax_after(JsonSyntax code, const JsonPath* path) const;
  [[noreturn]] void data_after(std::string message, const JsonPath* path) const;
  // The value ahead does not have the form `expected` names: consumes a scalar to describe
  // it ("string \"x\"", "null", "sequence", ...) and fails with "invalid type: ...".
  [[noreturn]] void invalid_type(std::string_view expected, const JsonPath* path);
  // A fault of a record itself (a missing or duplicate member, too short an array): skips
  // white space and the closing `closer` if it is next, then fails there.
  [[noreturn]] void container_fault(char closer, std::string message, const JsonPath* path);

  // Opens the array or object whose bracket is next, counting one level (a 128th level
  // fails with "recursion limit exceeded"); close() gives the level back.
  void open(const JsonPath* path);
  void close() { ++depth_left_; }

  // After an opening quote: the decoded string up to and including its closing quote.
  // Escapes are undone; the bytes must be UTF-8.
  std::string string_after_quote(const JsonPath* path);
  // Consumes `rest` of a literal whose first byte was eaten ("ull" of null).
  void literal_rest(std::string_view rest, const JsonPath* path);
  // Reads a number whose first byte ('-' or a digit) is next.
  JsonNumber number(const JsonPath* path);

  // Array stepping: true when an element follows (positioned at it), false at `]` (not
  // consumed). `first` is true before the first element.
  bool next_element(bool& first, const JsonPath* path);
  // Object stepping: true with the decoded member name in `key` when a member follows,
  // false at `}` (not consumed).
  bool next_member(bool& first, std::string& key, const JsonPath* path);
  // The `:` after a member name; `path` is the member's own path.
  void colon(const JsonPath* path);
  // The closing bracket after the last element or member that was read.
  void end_array(const JsonPath* path);
  void end_object(const JsonPath* path);

  // Skips one well-formed value of any type without building it (unknown members). Nested
  // levels count against the same limit, without recursion.
  void skip_value(const JsonPath* path);
  // Reads one value of any type into a JSON value (members of the free "any" form).
  nlohmann::json any_value(const JsonPath* path);

 private:
  [[noreturn]] void fail(JsonFault::Class cls, std::string message, std::size_t at, const JsonPath* path) const;
  std::size_t peek_index() const { return pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(); }
  std::uint16_t hex_escape(const JsonPath* path);
  void escape(std::string& out, const JsonPath* path);
  void skip_string(const JsonPath* path);
  void skip_number(const JsonPath* path);
  // skip_value's steps: a scalar skipped whole (false), or a bracket opened (true); an
  // object's next key and its colon.
  bool skip_scalar_or_open(char c, const JsonPath* path);
  void skip_member_key(const JsonPath* path);
  // Scans the number ahead; returns its text and whether it is an integer literal.
  std::string_view scan_number(const JsonPath* path, bool& integral);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = kMaxDepth + 1;
};

}  // namespace kestrune::core
