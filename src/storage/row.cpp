#include "storage/row.hpp"

#include <SQLiteCpp/Column.h>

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

SQLite::Column column_of(const SQLite::Statement& row, Field column) {
  try {
    return row.getColumn(column.index);
  } catch (const std::exception&) {
    throw core::ApiError::storage(std::string("no column ") + column.name + " in the row");
  }
}

[[noreturn]] void broken(const char* column, const char* expected) {
  throw core::ApiError::storage(std::string("column ") + column + " holds no " + expected);
}

std::string text_of(const SQLite::Column& value, const char* column) {
  if (!value.isText()) broken(column, "text");
  return std::string(value.getText(), static_cast<std::size_t>(value.getBytes()));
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

std::int64_t integer(const SQLite::Statement& row, const char* column) {
  auto value = column_of(row, column);
  if (!value.isInteger()) broken(column, "integer");
  return value.getInt64();
}

bool flag(const SQLite::Statement& row, const char* column) { return integer(row, column) != 0; }

std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback) {
  return core::parse_date(core::trim_white_space(text(row, column))).value_or(fallback);
}

std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, const char* column,
                                                         std::chrono::year_month_day fallback) {
  auto stored = optional_text(row, column);
  if (!stored) return std::nullopt;
  return core::parse_date(core::trim_white_space(*stored)).value_or(fallback);
}

core::Decimal decimal_or_zero(std::string_view text) {
  return core::Decimal::parse(core::trim_white_space(text)).value_or(core::Decimal());
}

core::Decimal decimal(const SQLite::Statement& row, const char* column) { return decimal_or_zero(text(row, column)); }

}  // namespace kestrune::storage::row
