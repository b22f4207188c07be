#include "service/finalize.hpp"

#include "core/api_error.hpp"
#include "domain/totals.hpp"
#include "storage/audit_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/sequences.hpp"

namespace kestrune::service {

std::string finalize_document(storage::Tx& tx, DocumentEvents& events, const std::string& company_id,
                              const std::string& id) {
  auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  if (document->number) return *document->number;

  domain::validate_document(*document);
  // The issue date, not today, chooses the year: a document dated last December takes last
  // year's counter.
  const int year = static_cast<int>(document->issue_date.year());
  document->number = storage::next_document_number(tx, company_id, document->kind, year);
  document->status = domain::InvoiceStatus::sent;
  // Read and written under one write lock, so writing the two fields that change is writing
  // the document back.
  storage::set_invoice_number(tx, company_id, id, *document->number, document->status);
  std::string number = *document->number;
  events.add("invoice.finalized", std::move(*document));
  return number;
}

std::string finalize_document(const Env& env, const std::string& company_id, const std::string& id) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    std::string number = finalize_document(tx, events, company_id, id);
    // Written for a document numbered before too. The row commits with the number, and one
    // that cannot be written is dropped alone.
    storage::record_audit(tx, company_id, "finalize", "invoice", id, number);
    return number;
  });
}

}  // namespace kestrune::service
