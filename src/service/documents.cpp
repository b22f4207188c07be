#include "service/documents.hpp"

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "domain/totals.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::service {

std::string create_document(storage::Tx& tx, const domain::Invoice& document) {
  domain::Invoice draft = document;
  draft.id = core::new_id();
  draft.number.reset();
  draft.status = domain::InvoiceStatus::draft;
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

}  // namespace kestrune::service
