/*
 * Settles a freshly made document with one full payment and builds the summary that outside
 * systems receive. Both work inside the caller's transaction, and neither commits: the payment and
 * the status change stand or fall with the caller's other writes. The pool overload of the summary
 * opens a read transaction of its own.
 */
#include "service/sale_settlement.hpp"

#include "core/time.hpp"
#include "domain/totals.hpp"
#include "service/payments.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::service {

void pay_sale(storage::Tx& tx, DocumentEvents& events, const core::Clock& clock, const std::string& company_id,
              const domain::Invoice& document, const std::optional<std::string>& reference,
              std::optional<std::chrono::year_month_day> paid_on) {
  // Totalled before anything is written, so lines that do not compute throw with no payment
  // stored.
  const core::Decimal gross = domain::document_totals(document).gross;
  if (!gross.is_positive()) return;
  storage::insert_payment(tx, company_id, document.id, gross.to_string(),
                          core::format_date(paid_on.value_or(clock.today())), "external", reference);
  // Must follow the insert, so that the new payment is in the transaction when the paid status is
  // worked out.
  refresh_paid_status(tx, events, company_id, document);
}

SaleSummary sale_summary(storage::Tx& tx, const std::string& company_id, const std::string& id,
                         const std::string& external_ref) {
  auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  SaleSummary summary;
  summary.external_ref = external_ref;
  summary.id = document->id;
  summary.kind = document->kind;
  summary.number = document->number;
  summary.status = document->status;
  // A document whose lines cannot be totalled is still answered, with a total of 0.
  try {
    summary.total = domain::document_totals(*document).gross;
  } catch (const core::ApiError&) {
    summary.total = core::Decimal();
  }
  summary.paid = storage::sum_payments(tx, company_id, id);
  // Not held at zero: a total of 100 with 120 paid gives -20, and a document that falls back to a
  // total of 0 shows its payments as a negative amount.
  summary.open = summary.total - summary.paid;
  return summary;
}

SaleSummary sale_summary(const storage::Pool& pool, const std::string& company_id, const std::string& id,
                         const std::string& external_ref) {
  auto tx = pool.read();
  return sale_summary(tx, company_id, id, external_ref);
}

}  // namespace kestrune::service
