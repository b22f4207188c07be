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
  return std::string_view(value.getText(), static_cast<std::size_t>(value.getBytes()));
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
