/*
 * Draws per-company counter values and turns them into document numbers. A draw runs in the
 * caller's transaction: an upsert raises the counter row, a select reads it back, and the result
 * is padded and joined to a prefix and year. The counter's name and the printed number are built
 * separately from the same kind and year, so changing how a number looks does not touch the count.
 */
#include "storage/sequences.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// The insert covers the first draw and the conflict branch the later ones: no row gives 1, a row
// holding 7 becomes 8.
constexpr const char* kAdvance =
    "INSERT INTO sequences (company_id, name, current) VALUES (?1, ?2, 1) "
    "ON CONFLICT(company_id, name) DO UPDATE SET current = current + 1";
constexpr const char* kCurrent = "SELECT current FROM sequences WHERE company_id = ?1 AND name = ?2";

// The write comes first, so SQLite's write lock is held when the value is read back and no other
// connection can draw in between.
std::int64_t advance(Tx& tx, const std::string& company_id, const std::string& name) {
  auto up = tx.statement(kAdvance);
  up.bind(1, company_id);
  up.bind(2, name);
  up.exec();
  auto q = tx.statement(kCurrent);
  q.bind(1, company_id);
  q.bind(2, name);
  if (!q.executeStep()) throw core::ApiError::storage("no row returned by a query that expected to return one");
  return q.getColumn(0).getInt64();
}

}  // namespace

std::int64_t next_sequence(Tx& tx, const std::string& company_id, const std::string& name) {
  return with_storage_errors([&] { return advance(tx, company_id, name); });
}

// The sign is set aside before padding, so `width` counts digits only: -7 at width 4 gives
// "-0007". Working on the text avoids negating the smallest 64-bit value, which would overflow.
std::string pad_counter(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return negative ? "-" + digits : digits;
}

// These words are part of stored counter names. Changing one starts a fresh counter at 1, which
// would repeat numbers already issued.
std::string_view counter_word(domain::DocKind kind) {
  switch (kind) {
    case domain::DocKind::invoice: return "invoice";
    case domain::DocKind::quote: return "quote";
    case domain::DocKind::order: return "order";
    case domain::DocKind::credit_note: return "credit";
  }
  return "invoice";
}

std::string_view number_prefix(domain::DocKind kind) {
  switch (kind) {
    case domain::DocKind::invoice: return "";
    case domain::DocKind::quote: return "OFF-";
    case domain::DocKind::order: return "ORD-";
    case domain::DocKind::credit_note: return "CN-";
  }
  return "";
}

// With the year in the name, the first draw for 2026 finds no row and numbering restarts at 1.
std::string document_counter_name(domain::DocKind kind, int year) {
  return std::string(counter_word(kind)) + "-" + std::to_string(year);
}

std::string format_document_number(domain::DocKind kind, int year, std::int64_t value) {
  return std::string(number_prefix(kind)) + std::to_string(year) + "-" + pad_counter(value, 4);
}

// A quote for 2025 whose counter stands at 41 draws 42 and returns "OFF-2025-0042".
std::string next_document_number(Tx& tx, const std::string& company_id, domain::DocKind kind, int year) {
  auto value = next_sequence(tx, company_id, document_counter_name(kind, year));
  return format_document_number(kind, year, value);
}

}  // namespace kestrune::storage
