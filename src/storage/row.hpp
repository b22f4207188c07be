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
#include "domain/enums.hpp"

namespace kestrune::storage::row {

// The stored text exactly: no trimming, no change of case.
std::string text(const SQLite::Statement& row, const char* column);
// Absent for NULL; an empty text is present and empty.
std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column);
std::int64_t integer(const SQLite::Statement& row, const char* column);
// True exactly when the stored integer is not 0 (2 and -1 are true).
bool flag(const SQLite::Statement& row, const char* column);

// The enumeration value whose word is the stored text byte for byte; `fallback` otherwise.
template <class E>
E word(const SQLite::Statement& row, const char* column, E fallback) {
  return domain::from_word<E>(text(row, column)).value_or(fallback);
}

// A "%Y-%m-%d" date with white space trimmed at both ends; `fallback` when it does not read.
std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback);
// As `date`, but NULL gives absent.
std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row,
                                                         const char* column,
                                                         std::chrono::year_month_day fallback);
// The date of a text in the form "%Y-%m-%d", untrimmed; empty when it does not read.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);

// Trimmed, plain notation, else scientific notation when the text holds e or E; 0 (scale 0)
// when neither reads, the empty text included.
core::Decimal decimal_or_zero(std::string_view text);
// decimal_or_zero of the column's text.
core::Decimal decimal(const SQLite::Statement& row, const char* column);

}  // namespace kestrune::storage::row
