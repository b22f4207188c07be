/*
 * Derives what is paid and open on an invoice from its payment rows instead of keeping a running
 * balance. Both recording paths load the document inside the write transaction, add at most one
 * row, and then hand over to the refresh. The refresh sums the rows again, writes the resulting
 * status and queues the event. Arithmetic that leaves the decimal range surfaces as a validation
 * error, and the throw abandons the work before anything commits.
 */
#include "service/payments.hpp"

#include <optional>
#include <stdexcept>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/decimal_field.hpp"
#include "domain/paid_status.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "storage/audit_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::service {

namespace {

core::ApiError amount_out_of_range() { return core::ApiError::validation("error.payment.invalid_amount"); }

// Decimal subtraction throws std::overflow_error; translating it here gives callers the same
// refusal as for an unusable payment amount.
core::Decimal difference(const core::Decimal& a, const core::Decimal& b) {
  try {
    return a - b;
  } catch (const std::overflow_error&) {
    throw amount_out_of_range();
  }
}

// The new paid sum and open amount, refusing a payment that would carry either out of range
// before it is stored.
void check_in_range(const core::Decimal& gross, const core::Decimal& paid_before, const core::Decimal& amount) {
  core::Decimal paid;
  try {
    paid = paid_before + amount;
  } catch (const std::overflow_error&) {
    throw amount_out_of_range();
  }
  // Called only for its throw; the open amount itself is computed again by the refresh once the
  // row exists.
  difference(gross, paid);
}

}  // namespace

core::Decimal open_amount(const core::Decimal& gross, const core::Decimal& paid) { return difference(gross, paid); }

PaidAmounts refresh_paid_status(storage::Tx& tx, DocumentEvents& events, const std::string& company_id,
                                const domain::Invoice& document) {
  // Totals, sum and difference all come before the status write, so a refusal from any of them
  // leaves the status untouched.
  const core::Decimal gross = domain::document_totals(document).gross;
  const core::Decimal paid = storage::sum_payments(tx, company_id, document.id);
  const core::Decimal open = difference(gross, paid);
  const auto status = domain::paid_status(gross, paid, document.status);
  storage::set_invoice_status(tx, company_id, document.id, status);
  // `document` still carries the status from before this refresh. Refreshing a document loaded as
  // paid therefore rewrites its status but queues no second event.
  if (status == domain::InvoiceStatus::paid && document.status != domain::InvoiceStatus::paid) {
    // The event needs the new status, and the parameter is const, so a copy is changed.
    domain::Invoice paid_document = document;
    paid_document.status = status;
    events.add("invoice.paid", std::move(paid_document));
  }
  return {paid, open, status};
}

PaidAmounts refresh_paid_status(const Env& env, const std::string& company_id, const domain::Invoice& document) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    return refresh_paid_status(tx, events, company_id, document);
  });
}

PaidAmounts record_payment(const Env& env, const std::string& company_id, const std::string& id,
                           const domain::PaymentBody& body, std::chrono::year_month_day today) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    // Read under the write lock: the status compared below is the one this payment changes.
    const domain::Invoice document = load_finalized_document(tx, company_id, id);
    const auto amount = domain::read_decimal_text(body.amount);
    if (!amount || !amount->is_positive()) throw core::ApiError::validation("error.payment.invalid_amount");
    // Totals that cannot be computed refuse the payment before it is stored, rather than
    // storing it and answering a failure.
    const core::Decimal gross = domain::document_totals(document).gross;
    // With gross 121, 100 already paid and an amount of 21, this tries 100 + 21 and then 121 -
    // 121.
    check_in_range(gross, storage::sum_payments(tx, company_id, id), *amount);

    const bool date_given = body.paid_on && !core::trim_white_space(*body.paid_on).empty();
    const std::string paid_on = date_given ? *body.paid_on : core::format_date(today);
    const std::string amount_text = amount->to_string();
    storage::insert_payment(tx, company_id, id, amount_text, paid_on, body.method.value_or("manual"), body.reference);
    // Must follow the insert, because the refresh reads the sum from storage and would otherwise
    // miss this payment.
    const auto amounts = refresh_paid_status(tx, events, company_id, document);
    storage::record_audit(tx, company_id, "payment", "invoice", id, amount_text);
    return amounts;
  });
}

PaidAmounts mark_paid(const Env& env, const std::string& company_id, const std::string& id,
                      std::chrono::year_month_day today) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    const domain::Invoice document = load_finalized_document(tx, company_id, id);
    const core::Decimal gross = domain::document_totals(document).gross;
    const core::Decimal remainder = difference(gross, storage::sum_payments(tx, company_id, id));
    // With gross 121 and 100 paid, a payment of 21 is added. With 130 paid the remainder is -9 and
    // no row is written, so repeating the call adds no further payment.
    if (remainder.is_positive()) {
      storage::insert_payment(tx, company_id, id, remainder.to_string(), core::format_date(today), "manual",
                              std::string("volledig voldaan"));
    }
    return refresh_paid_status(tx, events, company_id, document);
  });
}

}  // namespace kestrune::service
