/*
 * Derives the status from two totals; once paid is positive, even a cancelled document's current
 * status is replaced.
 */
#include "domain/paid_status.hpp"

namespace kestrune::domain {

InvoiceStatus paid_status(const core::Decimal& gross, const core::Decimal& paid, InvoiceStatus current) {
  if (!paid.is_positive()) return current;
  if (gross.is_positive() && paid >= gross) return InvoiceStatus::paid;
  return InvoiceStatus::partially_paid;
}

}  // namespace kestrune::domain
