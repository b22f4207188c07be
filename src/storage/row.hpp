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

namespace kestrune::storage::row {

// The stored text exactly: no trimming, no change of case.
std::string text(const SQLite::Statement& row, const char* column);
// Absent for NULL; an empty text is present and empty.
std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column);
std::int64_t integer(const SQLite::Statement& row, const char* column);
// True exactly when the stored integer is not 0 (2 and -1 are true).
bool flag(const SQLite::Statement& row, const char* column);

// An enumeration read from its stored word by a lenient reader that never fails, such as
// domain::parse_doc_kind (unknown words give that reader's fallback).
template <class Parse>
auto word(const SQLite::Statement& row, const char* column, Parse parse) {
  return parse(std::string_view(text(row, column)));
}

// A "%Y-%m-%d" date (core::parse_date) with white space trimmed at both ends; `fallback` when
// it does not read.
std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback);
// As `date`, but NULL gives absent.
std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, const char* column,
                                                         std::chrono::year_month_day fallback);
// Trimmed, plain notation, else scientific notation when the text holds e or E; 0 (scale 0)
// when neither reads, the empty text included.
core::Decimal decimal_or_zero(std::string_view text);
// decimal_or_zero of the column's text.
core::Decimal decimal(const SQLite::Statement& row, const char* column);

}  // namespace kestrune::storage::row
