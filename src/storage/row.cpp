#include "storage/row.hpp"

#include <SQLiteCpp/Column.h>
#include <sqlite3.h>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace kestrune::storage::row {

namespace {

SQLite::Column column_of(const SQLite::Statement& row, const char* column) {
  try {
    return row.getColumn(column);
  } catch (const std::exception&) {
    throw core::ApiError::storage(std::string("no column ") + column + " in the row");
  }
}

// A cell of the current row read straight from SQLite: the columns read by position are the
// ones every listing reads per row, and SQLite::Column's shared handle costs two atomic
// counts per cell.
class Cell {
 public:
  Cell(sqlite3_stmt* st, int index) : st_(st), index_(index) {}
  bool isNull() const { return sqlite3_column_type(st_, index_) == SQLITE_NULL; }
  bool isText() const { return sqlite3_column_type(st_, index_) == SQLITE_TEXT; }
  bool isInteger() const { return sqlite3_column_type(st_, index_) == SQLITE_INTEGER; }
  std::int64_t getInt64() const { return sqlite3_column_int64(st_, index_); }
  // The text, then its length in bytes (in that order, as SQLite asks).
  std::string_view getView() const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, index_));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(st_, index_));
    return text == nullptr ? std::string_view() : std::string_view(text, bytes);
  }

 private:
  sqlite3_stmt* st_;
  int index_;
};

// Without a current row SQLite counts no columns, so a read past the row or the columns fails
// as SQLite::Statement::getColumn does.
Cell column_of(const SQLite::Statement& row, Field column) {
  sqlite3_stmt* st = row.getPreparedStatement();
  if (column.index < 0 || column.index >= sqlite3_data_count(st)) {
    throw core::ApiError::storage(std::string("no column ") + column.name + " in the row");
  }
  return Cell(st, column.index);
}

std::string_view view_of(const SQLite::Column& value) {
  return std::string_view(value.getText(), static_cast<std::size_t>(value.getBytes()));
}
std::string_view view_of(const Cell& value) { return value.getView(); }

[[noreturn]] void broken(const char* column, const char* expected) {
  throw core::ApiError::storage(std::string("column ") + column + " holds no " + expected);
}

template <class Value>
std::string text_of(const Value& value, const char* column) {
  if (!value.isText()) broken(column, "text");
  return std::string(view_of(value));
}

}  // namespace

std::string text(const SQLite::Statement& row, const char* column) { return text_of(column_of(row, column), column); }

std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column) {
  auto value = column_of(row, column);
  if (value.isNull()) return std::nullopt;
  return text_of(value, column);
}

std::string text(const SQLite::Statement& row, Field column) { return text_of(column_of(row, column), column.name); }

std::optional<std::string> optional_text(const SQLite::Statement& row, Field column) {
  auto value = column_of(row, column);
  if (value.isNull()) return std::nullopt;
  return text_of(value, column.name);
}

namespace {

const char* name_of(const char* column) { return column; }
const char* name_of(Field column) { return column.name; }

// The readings below for a column named or found by position alike.
template <class Key>
std::int64_t integer_at(const SQLite::Statement& row, Key column) {
  auto value = column_of(row, column);
  if (!value.isInteger()) broken(name_of(column), "integer");
  return value.getInt64();
}

std::optional<std::chrono::year_month_day> date_of(const std::optional<std::string_view>& stored,
                                                   std::chrono::year_month_day fallback) {
  if (!stored) return std::nullopt;
  return core::parse_date(core::trim_white_space(*stored)).value_or(fallback);
}

template <class Key>
std::optional<std::string_view> optional_view(const SQLite::Statement& row, Key column) {
  auto value = column_of(row, column);
  if (value.isNull()) return std::nullopt;
  if (!value.isText()) broken(name_of(column), "text");
  return view_of(value);
}

template <class Key>
std::string_view view_at(const SQLite::Statement& row, Key column) {
  const auto stored = optional_view(row, column);
  if (!stored) broken(name_of(column), "text");
  return *stored;
}

}  // namespace

std::int64_t integer(const SQLite::Statement& row, const char* column) { return integer_at(row, column); }
std::int64_t integer(const SQLite::Statement& row, Field column) { return integer_at(row, column); }

bool flag(const SQLite::Statement& row, const char* column) { return integer(row, column) != 0; }
bool flag(const SQLite::Statement& row, Field column) { return integer(row, column) != 0; }

std::string_view text_view(const SQLite::Statement& row, Field column) { return view_at(row, column); }

std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback) {
  return *date_of(view_at(row, column), fallback);
}
std::chrono::year_month_day date(const SQLite::Statement& row, Field column, std::chrono::year_month_day fallback) {
  return *date_of(view_at(row, column), fallback);
}

std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, const char* column,
                                                         std::chrono::year_month_day fallback) {
  return date_of(optional_view(row, column), fallback);
}
std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, Field column,
                                                         std::chrono::year_month_day fallback) {
  return date_of(optional_view(row, column), fallback);
}

core::Decimal decimal_or_zero(std::string_view text) {
  return core::Decimal::parse(core::trim_white_space(text)).value_or(core::Decimal());
}

core::Decimal decimal(const SQLite::Statement& row, const char* column) { return decimal_or_zero(text(row, column)); }

}  // namespace kestrune::storage::row
