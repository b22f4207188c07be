// Payments on numbered documents and the paid status derived from them (domain/paid_status.hpp).
// Payment rows are only ever added. What is paid is the sum of a document's payments and what
// is open its gross total minus that sum, unrounded and negative when overpaid.
//
// Each operation runs in one write transaction: the payment, the status written from the new
// sum and (for a recorded payment) its audit row commit together or not at all, and two
// payments on one document are serialised, so "invoice.paid" is raised once, on the change
// into `paid`, and sent after the commit.
#pragma once

#include <chrono>
#include <string>

#include "core/decimal.hpp"
#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "domain/records/lifecycle.hpp"
#include "service/document_events.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

struct PaidAmounts {
  core::Decimal paid;
  core::Decimal open;
  domain::InvoiceStatus status = domain::InvoiceStatus::draft;  // as written by the refresh
};

// `gross` minus `paid`; ApiError::validation "error.payment.invalid_amount" when that leaves
// the decimal range.
core::Decimal open_amount(const core::Decimal& gross, const core::Decimal& paid);

// Sums the document's payments, writes the status the sum gives (also when it stays the
// same; answered with the amounts) and, when that status is `paid` and `document.status` (as
// the caller loaded it) was not, adds "invoice.paid" to `events`. Throws the totals' refusal of the document's lines
// (nothing written), ApiError::validation "error.payment.invalid_amount" when the open amount
// leaves the decimal range, ApiError::storage.
PaidAmounts refresh_paid_status(storage::Tx& tx, DocumentEvents& events, const std::string& company_id,
                                const domain::Invoice& document);
// The same in a write transaction of its own, the event dispatched after the commit.
PaidAmounts refresh_paid_status(const Env& env, const std::string& company_id, const domain::Invoice& document);

// Records the payment of `body` on the numbered document `id` and refreshes its status, with
// an audit row ("payment", the stored amount). The amount is trimmed and read as a decimal
// (plain, else scientific) and stored in its own plain notation ("+7" as 7, "1e2" as 100);
// `paid_on` when not blank is stored as given, else `today`; `method` as given, else
// "manual". Checks, in this order, before anything is stored: ApiError::not_found "Invoice",
// "error.payment.not_finalized", "error.payment.invalid_amount" (no decimal, not above 0, or a
// sum beyond the decimal range), the totals' refusal of the document's lines. Then only
// ApiError::storage, in which case nothing was stored.
PaidAmounts record_payment(const Env& env, const std::string& company_id, const std::string& id,
                           const domain::PaymentBody& body, std::chrono::year_month_day today);

// Pays what is still open of the numbered document `id`: when the remainder is above zero,
// one payment of it dated `today`, method "manual", reference "volledig voldaan"; then the
// status is refreshed either way. Refusals as record_payment (without the amount's).
PaidAmounts mark_paid(const Env& env, const std::string& company_id, const std::string& id,
                      std::chrono::year_month_day today);

}  // namespace kestrune::service
