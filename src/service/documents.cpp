/*
 * Brings documents into draft form, hands them to the storage layer and loads them back singly,
 * filtered or with their payments. Functions given a pool open a transaction of their own; those
 * given a transaction join the caller's and leave the commit to it. Edits and deletes pass through
 * require_draft in the same write transaction that then changes the row, so the status tested
 * still holds at the write.
 */
#include "service/documents.hpp"

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "domain/totals.hpp"
#include "service/payments.hpp"
#include "service/settings.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service {

// Works on a copy, so the caller learns the new id only from the return value. The row lasts only
// if the caller commits tx.
std::string create_document(storage::Tx& tx, const domain::Invoice& document) {
  domain::Invoice draft = document;
  draft.id = core::new_id();
  draft.number.reset();
  draft.status = domain::InvoiceStatus::draft;
  // Judges the draft as it will be stored, and before the insert, so a refusal leaves no row
  // behind.
  domain::validate_document(draft);
  storage::insert_invoice(tx, draft);
  return draft.id;
}

std::string create_document(const storage::Pool& pool, const domain::Invoice& document) {
  auto tx = pool.write();
  std::string id = create_document(tx, document);
  tx.commit();
  return id;
}

bool kind_enabled(const storage::Pool& pool, const std::string& company_id, domain::DocKind kind) {
  // Goes to read_setting as it stands, so every switchable kind must set it below; the others
  // return before any setting is read.
  const char* key = nullptr;
  switch (kind) {
    case domain::DocKind::invoice:
    case domain::DocKind::credit_note: return true;
    case domain::DocKind::quote: key = "enable_quotes"; break;
    case domain::DocKind::order: key = "enable_orders"; break;
  }
  // Only the exact word switches a kind off: "FALSE", " false" or "0" leave it on.
  return read_setting(pool, company_id, key, "true") != "false";
}

EnabledKinds enabled_kinds(const storage::Pool& pool, const std::string& company_id) {
  return {kind_enabled(pool, company_id, domain::DocKind::quote),
          kind_enabled(pool, company_id, domain::DocKind::order)};
}

std::string create_draft(const storage::Pool& pool, const domain::Invoice& document) {
  if (!kind_enabled(pool, document.company_id, document.kind)) {
    throw core::ApiError::validation("error.invoice.kind_disabled");
  }
  return create_document(pool, document);
}

std::optional<domain::Invoice> get_document(const storage::Pool& pool, const std::string& company_id,
                                            const std::string& id) {
  auto tx = pool.read();
  return storage::get_invoice(tx, company_id, id);
}

domain::Invoice require_document(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto document = get_document(pool, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  return std::move(*document);
}

domain::Invoice load_finalized_document(const storage::Pool& pool, const std::string& company_id,
                                        const std::string& id) {
  auto document = require_document(pool, company_id, id);
  if (!document.number) throw core::ApiError::validation("error.payment.not_finalized");
  return document;
}

domain::Invoice load_finalized_document(storage::Tx& tx, const std::string& company_id, const std::string& id) {
  // Reads through tx instead of calling require_document, which would open a read transaction of
  // its own and not see what the caller has written but not yet committed.
  auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  if (!document->number) throw core::ApiError::validation("error.payment.not_finalized");
  return std::move(*document);
}

std::vector<domain::Invoice> list_documents(const storage::Pool& pool, const std::string& company_id,
                                            std::optional<domain::DocKind> kind,
                                            std::optional<domain::InvoiceStatus> status) {
  auto tx = pool.read();
  return storage::list_invoices(tx, company_id, kind, status);
}

void visit_documents(const storage::Pool& pool, const std::string& company_id, std::optional<domain::DocKind> kind,
                     std::optional<domain::InvoiceStatus> status, const std::function<void(domain::Invoice&)>& visit) {
  // Stays open until the last visit returns, so slow work in the callback holds the read
  // transaction that long.
  auto tx = pool.read();
  storage::for_each_invoice(tx, company_id, kind, status, visit);
}

namespace {

// The stored document of the company, which must still be a draft.
domain::Invoice require_draft(storage::Tx& tx, const std::string& company_id, const std::string& id) {
  auto stored = storage::get_invoice(tx, company_id, id);
  if (!stored) throw core::ApiError::not_found("Invoice", id);
  if (stored->status != domain::InvoiceStatus::draft) throw core::ApiError::validation("error.invoice.not_draft");
  return std::move(*stored);
}

}  // namespace

void update_draft(const storage::Pool& pool, const domain::Invoice& document) {
  auto tx = pool.write();
  // Read first, for two reasons: a missing or finalized document is refused before its new content
  // is judged, and the stored number is needed below.
  const auto stored = require_draft(tx, document.company_id, document.id);
  domain::validate_document(document);
  // The insert trigger refuses a relation of another company (or none); an update passes no
  // trigger, so the edit is held to the same rule here, with the same refusal.
  if (!storage::relation_exists(tx, document.company_id, document.relation_id)) {
    throw core::ApiError::storage("relation_id bestaat niet binnen deze company");
  }
  domain::Invoice edited = document;
  // The caller's status and number are ignored: an edit arriving as sent with a number of its own
  // is still written as draft with the stored number, so editing cannot finalize.
  edited.status = domain::InvoiceStatus::draft;
  edited.number = stored.number;
  storage::update_invoice(tx, edited);
  tx.commit();
}

void delete_draft(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  // Called for its refusals alone; the document it returns is not needed.
  require_draft(tx, company_id, id);
  storage::delete_invoice(tx, company_id, id);
  tx.commit();
}

DocumentDetail document_detail(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.read();
  auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  DocumentDetail detail;
  detail.ledger = storage::find_ledger_booking(tx, company_id, id);
  detail.paid = storage::sum_payments(tx, company_id, id);
  detail.payments = storage::list_payments(tx, company_id, id);
  core::Decimal gross;
  // A refusal leaves gross at its default value. Only ApiError is absorbed; any other exception
  // still ends the call.
  try {
    gross = domain::document_totals(*document).gross;
  } catch (const core::ApiError&) {
    // Totals that cannot be computed count as 0 owed; the detail is still answered.
  }
  // Stands outside the try, so a refusal of the subtraction reaches the caller instead of being
  // absorbed.
  detail.open = open_amount(gross, detail.paid);
  // Moved last, because the totals above still read the document's lines.
  detail.document = std::move(*document);
  return detail;
}

}  // namespace kestrune::service
