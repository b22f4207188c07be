// Payments against documents. Rows are only ever inserted; the paid and open amounts of a
// document are derived from sum_payments by the callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "storage/listed_rows.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// Records one payment under a fresh random id and returns that id. `amount` and `paid_on`
// are stored exactly as passed, unchecked; `method` is a word such as "manual", "bank" or
// "external". Throws ApiError::storage, also when the document is not one of the company's.
std::string insert_payment(Tx& tx, const std::string& company_id, const std::string& invoice_id,
                           const std::string& amount, const std::string& paid_on, const std::string& method,
                           const std::optional<std::string>& reference);

// The exact sum of the document's payments: each amount read by decimal_or_zero, so an
// unreadable one counts as 0; the sum keeps the largest scale (12.50 + 1.5 = 14.00) and is 0
// without payments. Throws ApiError::storage on a database failure or a sum beyond the
// decimal range.
core::Decimal sum_payments(Tx& tx, const std::string& company_id, const std::string& invoice_id);

// Every document's payments of the company at once, read in one statement: paid_of(id)
// answers what sum_payments would for that document (0 for one without payments) and throws
// the same ApiError::storage for a sum beyond the decimal range. Held flat, in the order of the
// document ids (their bytes, as SQLite compares them): about 75 bytes per paid document and a
// handful of allocations whatever their number, since a listing holds it while it runs.
class PaymentSums {
 public:
  core::Decimal paid_of(std::string_view invoice_id) const;

 private:
  friend PaymentSums sum_payments_by_document(Tx& tx, const std::string& company_id);
  std::string_view id_at(std::size_t i) const;

  std::string ids_;                // every id, one after the other
  std::vector<std::size_t> ends_;  // where each id ends in ids_
  std::vector<core::Decimal> sums_;
  std::vector<std::size_t> overflowed_;  // indexes whose sum left the decimal range, ascending
};
// Throws ApiError::storage on a database failure.
PaymentSums sum_payments_by_document(Tx& tx, const std::string& company_id);

// The document's payments by paid_on, then in the order they were recorded, texts as stored.
// Throws ApiError::storage.
std::vector<Payment> list_payments(Tx& tx, const std::string& company_id, const std::string& invoice_id);

}  // namespace kestrune::storage
