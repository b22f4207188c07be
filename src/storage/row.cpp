/*
 * Turns the columns of a SQLite result row into strings, integers, flags, dates and decimals. A
 * read by name asks SQLiteCpp for the column; a read by position takes the value straight from the
 * statement handle when the Row has one, else from SQLiteCpp. Both paths meet in the overloads
 * optional_view and integer_at, which check the storage class, and the public readings are built
 * on those. The views they pass around point into the statement's current row, so the readings
 * that return strings copy before the statement steps again.
 */
#include "storage/row.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace kestrune::storage::row {

// The count is taken once, here, so a Row must be made after the step that lands on a row. Made
// earlier it holds 0, and each read through the handle throws as a missing column. It keeps a
// reference to the statement, which must outlive it.
Row::Row(const CachedStatement& st) noexcept
    : statement_(st.statement()), handle_(st.handle()), count_(handle_ == nullptr ? 0 : sqlite3_data_count(handle_)) {}

namespace {

[[noreturn]] void missing(const char* column) {
  throw core::ApiError::storage(std::string("no column ") + column + " in the row");
}

[[noreturn]] void broken(const char* column, const char* expected) {
  throw core::ApiError::storage(std::string("column ") + column + " holds no " + expected);
}

const char* name_of(const char* column) { return column; }
const char* name_of(Field column) { return column.name; }

// A column found by name goes through SQLiteCpp, which looks the name up; so does one at a
// known position of a statement whose handle is not known.
SQLite::Column column_of(const SQLite::Statement& row, const char* column) {
  // SQLiteCpp also throws here when the statement is on no row, so that mistake too is reported as
  // a missing column.
  try {
    return row.getColumn(column);
  } catch (const std::exception&) {
    missing(column);
  }
}

SQLite::Column column_of(const Row& row, Field column) {
  try {
    return row.statement().getColumn(column.index);
  } catch (const std::exception&) {
    missing(column.name);
  }
}

// Absent for NULL; throws for a value that is no text.
std::optional<std::string_view> optional_view_of(const SQLite::Column& value, const char* column) {
  if (value.isNull()) return std::nullopt;
  if (!value.isText()) broken(column, "text");
  // The length comes from getBytes, not from a search for the end, so a text holding a NUL byte is
  // kept whole.
  return std::string_view(value.getText(), static_cast<std::size_t>(value.getBytes()));
}

std::int64_t integer_of(const SQLite::Column& value, const char* column) {
  if (!value.isInteger()) broken(column, "integer");
  return value.getInt64();
}

// A value at a known position of a statement whose handle is known. It lasts until the row
// moves on; a connection serves one thread at a time, so nothing else touches the statement
// meanwhile.
sqlite3_value* value_at(const Row& row, Field column) {
  // SQLite leaves the result undefined for an index out of range, so the bounds are checked first:
  // with 3 values in the row, index 3 throws.
  if (column.index < 0 || column.index >= row.count()) missing(column.name);
  return sqlite3_column_value(row.handle(), column.index);
}

std::optional<std::string_view> optional_view(const SQLite::Statement& row, const char* column) {
  return optional_view_of(column_of(row, column), column);
}

std::optional<std::string_view> optional_view(const Row& row, Field column) {
  if (row.handle() == nullptr) return optional_view_of(column_of(row, column), column.name);
  sqlite3_value* value = value_at(row, column);
  // The type is asked before the text, since SQLite does not define it after a conversion. An
  // integer 5 in a text column therefore throws instead of reading as "5".
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) broken(column.name, "text");
  // The text first, then its length, so that nothing is converted.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // SQLite can give a null pointer when memory runs out. An empty text is no such case: it has a
  // pointer and length 0.
  if (text == nullptr) throw core::ApiError::storage(std::string("column ") + column.name + " could not be read");
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Serves both kinds of key: the argument types pick the optional_view and name_of overloads. NULL
// is refused here, so callers get a present text, which may be empty.
template <class R, class Key>
std::string_view view_at(const R& row, Key column) {
  const auto stored = optional_view(row, column);
  if (!stored) broken(name_of(column), "text");
  return *stored;
}

std::int64_t integer_at(const SQLite::Statement& row, const char* column) {
  return integer_of(column_of(row, column), column);
}

std::int64_t integer_at(const Row& row, Field column) {
  if (row.handle() == nullptr) return integer_of(column_of(row, column), column.name);
  sqlite3_value* value = value_at(row, column);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) broken(column.name, "integer");
  return sqlite3_value_int64(value);
}

// NULL stays absent and never becomes the fallback, which stands in only for text that does not
// parse: " 2024-03-05 " gives 5 March 2024, "soon" gives the fallback.
std::optional<std::chrono::year_month_day> date_of(const std::optional<std::string_view>& stored,
                                                   std::chrono::year_month_day fallback) {
  if (!stored) return std::nullopt;
  return core::parse_date(core::trim_white_space(*stored)).value_or(fallback);
}

}  // namespace

std::string text(const SQLite::Statement& row, const char* column) { return std::string(view_at(row, column)); }
std::string text(const Row& row, Field column) { return std::string(view_at(row, column)); }

std::optional<std::string> optional_text(const SQLite::Statement& row, const char* column) {
  const auto stored = optional_view(row, column);
  if (!stored) return std::nullopt;
  return std::string(*stored);
}
std::optional<std::string> optional_text(const Row& row, Field column) {
  const auto stored = optional_view(row, column);
  if (!stored) return std::nullopt;
  return std::string(*stored);
}

// A NULL or a wrong type throws before the assignment, so the target then keeps the value of the
// row before.
void read_text(const Row& row, Field column, std::string& into) { into.assign(view_at(row, column)); }

void read_optional_text(const Row& row, Field column, std::optional<std::string>& into) {
  const auto stored = optional_view(row, column);
  if (!stored) {
    // This gives up the string with its room; the next text that is present is built anew by
    // emplace.
    into.reset();
  } else if (into) {
    into->assign(*stored);
  } else {
    into.emplace(*stored);
  }
}

std::int64_t integer(const SQLite::Statement& row, const char* column) { return integer_at(row, column); }
std::int64_t integer(const Row& row, Field column) { return integer_at(row, column); }

bool flag(const SQLite::Statement& row, const char* column) { return integer(row, column) != 0; }
bool flag(const Row& row, Field column) { return integer(row, column) != 0; }

std::string_view text_view(const Row& row, Field column) { return view_at(row, column); }

std::chrono::year_month_day date(const SQLite::Statement& row, const char* column,
                                 std::chrono::year_month_day fallback) {
  // The dereference always finds a value, because view_at throws on NULL and date_of answers every
  // present text with a date.
  return *date_of(view_at(row, column), fallback);
}
std::chrono::year_month_day date(const Row& row, Field column, std::chrono::year_month_day fallback) {
  return *date_of(view_at(row, column), fallback);
}

std::optional<std::chrono::year_month_day> optional_date(const SQLite::Statement& row, const char* column,
                                                         std::chrono::year_month_day fallback) {
  return date_of(optional_view(row, column), fallback);
}
std::optional<std::chrono::year_month_day> optional_date(const Row& row, Field column,
                                                         std::chrono::year_month_day fallback) {
  return date_of(optional_view(row, column), fallback);
}

// A stored "0" and an unreadable text give the same value, so a caller that must tell them apart
// has to look at the text itself.
core::Decimal decimal_or_zero(std::string_view text) {
  return core::Decimal::parse(core::trim_white_space(text)).value_or(core::Decimal());
}

// The text is read first, so NULL or a stored integer 5 throws; only text that does not parse,
// such as "", becomes 0.
core::Decimal decimal(const SQLite::Statement& row, const char* column) { return decimal_or_zero(text(row, column)); }

}  // namespace kestrune::storage::row
