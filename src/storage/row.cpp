#include "storage/row.hpp"

#include <SQLiteCpp/Column.h>

#include "core/api_error.hpp"
#include "domain/decimal_field.hpp"
#include "domain/text.hpp"

namespace kestrune::storage::row {

namespace {

SQLite::Column column_of(const SQLite::Statement& row, const char* column) {
  try {
    return row.getColumn(column);
  } catch (const std::exception&) {
    throw core::ApiError::storage(std::string("no column ") + column + " in the row");
  }
}

[[noreturn]] void broken(const char* column, const char* expected) {
  throw core::ApiError::storage(std::string("column ") + column + " holds no " + expected);
}

std::string text_of(const SQLite::Column& value, const char* column) {
  if (!value.isText()) broken(column, "text");
  return std::string(value.getText(), static_cast<std::size_t>(value.getBytes()));
}

// Digits only, between `min` and `max` of them.
bool take_number(std::string_view& s, std::size_t min, std::size_t max, unsigned& out) {
  std::size_t n = 0;
  out = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') {
    out = out * 10 + static_cast<unsigned>(s[n] - '0');
    ++n;
  }
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool take_hyphen(std::string_view& s) {
  if (s.empty() || s.front() != '-') return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string text(const SQLite::Statement& row, const char* column) {
  return text_of(column_of(row, column), column);
}

std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column) {
  auto value = column_of(row, column);
  if (value.isNull()) return std::nullopt;
  return text_of(value, column);
}

std::int64_t integer(const SQLite::Statement& row, const char* column) {
  auto value = column_of(row, column);
  if (!value.isInteger()) broken(column, "integer");
  return value.getInt64();
}

bool flag(const SQLite::Statement& row, const char* column) { return integer(row, column) != 0; }

std::optional<std::chrono::year_month_day> read_date(std::string_view s) {
  unsigned y = 0, m = 0, d = 0;
  if (!take_number(s, 1, 4, y) || !take_hyphen(s) || !take_number(s, 1, 2, m) ||
      !take_hyphen(s) || !take_number(s, 1, 2, d) || !s.empty()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(m),
                                         std::chrono::day(d)};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback) {
  return read_date(domain::trim_white_space(text(row, column))).value_or(fallback);
}

std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row,
                                                         const char* column,
                                                         std::chrono::year_month_day fallback) {
  auto stored = optional_text(row, column);
  if (!stored) return std::nullopt;
  return read_date(domain::trim_white_space(*stored)).value_or(fallback);
}

core::Decimal decimal_or_zero(std::string_view text) {
  return domain::read_decimal_text(text).value_or(core::Decimal());
}

core::Decimal decimal(const SQLite::Statement& row, const char* column) {
  return decimal_or_zero(text(row, column));
}

}  // namespace kestrune::storage::row
