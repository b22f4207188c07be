// Column readings of result rows, by column name, shared by every row decoder. `row` is a
// statement positioned on a row (executeStep() returned true); the SELECT may list its columns
// in any order but must hold every column read.
//
// Stored values that need interpreting never fail: an unknown word, an unreadable date or
// decimal takes a fallback. What our schema and writers rule out (a column missing from the
// SELECT, NULL where a value is required, a value of another storage class than the reading
// expects) is a broken invariant and throws ApiError::storage naming the column.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Statement.h>

#include "core/decimal.hpp"
#include "storage/lease.hpp"

namespace kestrune::storage::row {

// A column of a SELECT whose column list is a constant: its position in the list, found by
// name when compiling, and its name for messages. A hot decoder reads by position, which
// spares the lookup by name on every value of every row.
struct Field {
  int index;
  const char* name;
};

// The column `name` in `columns`, a list of names separated by commas and blanks; a name
// that is not in the list does not compile.
consteval Field field_in(std::string_view columns, const char* name) {
  const std::string_view wanted(name);
  int index = 0;
  std::size_t i = 0;
  while (i < columns.size()) {
    while (i < columns.size() && (columns[i] == ' ' || columns[i] == ',')) ++i;
    std::size_t end = i;
    while (end < columns.size() && columns[end] != ' ' && columns[end] != ',') ++end;
    if (end > i) {
      if (columns.substr(i, end - i) == wanted) return Field{index, name};
      ++index;
    }
    i = end;
  }
  throw "no such column in the list";
}

// A cached statement (lease.hpp) positioned on a row, for the readings by position: they go
// to SQLite's value calls on its handle, one call a value where SQLiteCpp makes three (type,
// text, length) and copies its handle for each. Without a handle they go through SQLiteCpp.
class Row {
 public:
  Row(const CachedStatement& st) noexcept;  // NOLINT(google-explicit-constructor)
  const SQLite::Statement& statement() const noexcept { return statement_; }
  sqlite3_stmt* handle() const noexcept { return handle_; }
  // The values of the row (0 when it is on none), where the handle is known.
  int count() const noexcept { return count_; }

 private:
  const SQLite::Statement& statement_;
  sqlite3_stmt* handle_;
  int count_;
};

// The stored text exactly: no trimming, no change of case.
std::string text(const SQLite::Statement& row, const char* column);
std::string text(const Row& row, Field column);
// Absent for NULL; an empty text is present and empty.
std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column);
std::optional<std::string> optional_text(const Row& row, Field column);
// The same readings into a value of a row before, reusing the room it holds: a decoder that
// reads many rows into one record allocates nothing a row.
void read_text(const Row& row, Field column, std::string& into);
void read_optional_text(const Row& row, Field column, std::optional<std::string>& into);
std::int64_t integer(const SQLite::Statement& row, const char* column);
std::int64_t integer(const Row& row, Field column);
// True exactly when the stored integer is not 0 (2 and -1 are true).
bool flag(const SQLite::Statement& row, const char* column);
bool flag(const Row& row, Field column);

// The stored text of a text column, valid until the row moves on.
std::string_view text_view(const Row& row, Field column);

// An enumeration read from its stored word by a lenient reader that never fails, such as
// domain::parse_doc_kind (unknown words give that reader's fallback).
template <class Parse>
auto word(const SQLite::Statement& row, const char* column, Parse parse) {
  return parse(std::string_view(text(row, column)));
}
template <class Parse>
auto word(const Row& row, Field column, Parse parse) {
  return parse(text_view(row, column));
}

// A "%Y-%m-%d" date (core::parse_date) with white space trimmed at both ends; `fallback` when
// it does not read.
std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback);
std::chrono::year_month_day date(const Row& row, Field column, std::chrono::year_month_day fallback);
// As `date`, but NULL gives absent.
std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, const char* column,
                                                         std::chrono::year_month_day fallback);
std::optional<std::chrono::year_month_day> optional_date(const Row& row, Field column,
                                                         std::chrono::year_month_day fallback);
// Trimmed, plain notation, else scientific notation when the text holds e or E; 0 (scale 0)
// when neither reads, the empty text included.
core::Decimal decimal_or_zero(std::string_view text);
// decimal_or_zero of the column's text.
core::Decimal decimal(const SQLite::Statement& row, const char* column);

}  // namespace kestrune::storage::row
