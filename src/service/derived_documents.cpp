/*
 * Makes new drafts out of stored documents. Each function loads its source or sources, lets the
 * domain code compute the new document and hands that to create_document. The functions that take
 * a pool finish reading before they start to write, while the one that takes a transaction does
 * both inside it.
 */
#include "service/derived_documents.hpp"

#include "core/api_error.hpp"
#include "core/time.hpp"
#include "domain/derived_documents.hpp"
#include "service/documents.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::service {

namespace {

// A missing document becomes an error here, so callers always get a real one.
domain::Invoice load_source(storage::Tx& tx, const std::string& company_id, const std::string& id) {
  auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  return std::move(*document);
}

}  // namespace

std::string convert_document(const storage::Pool& pool, const std::string& company_id, const std::string& id,
                             domain::DocKind kind) {
  if (!kind_enabled(pool, company_id, kind)) throw core::ApiError::validation("error.invoice.kind_disabled");
  // The lambda ends the read transaction before create_document asks the pool for a connection to
  // write; the source is a copy that outlives it.
  auto source = [&] {
    auto tx = pool.read();
    return load_source(tx, company_id, id);
  }();
  return create_document(pool, domain::converted_document(source, kind));
}

std::string convert_document(storage::Tx& tx, const std::string& company_id, const std::string& id,
                             domain::DocKind kind) {
  return create_document(tx, domain::converted_document(load_source(tx, company_id, id), kind));
}

std::string bill_deposit(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                         const std::string& id, const std::optional<std::string>& pct) {
  // Parsed first, so a bad percentage is refused without touching the database.
  const core::Decimal percentage = domain::parse_deposit_pct(pct);
  auto source = [&] {
    auto tx = pool.read();
    return load_source(tx, company_id, id);
  }();
  return create_document(pool, domain::deposit_document(source, percentage, clock.today()));
}

std::string collect_documents(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                              const std::vector<std::string>& source_ids, const std::optional<std::string>& issue_date,
                              const std::optional<std::string>& due_date) {
  // Counts the ids as given: one id is refused, while the same id given twice passes this check.
  if (source_ids.size() < 2) throw core::ApiError::validation("error.collect.too_few");
  domain::Collection collection;
  {
    // One snapshot for all sources; the new invoice is written after it is released, so no
    // connection is held while waiting for the write lock.
    auto tx = pool.read();
    // The first source that is missing or refused ends the call, before anything is written.
    for (const auto& id : source_ids) collection.add(load_source(tx, company_id, id));
  }
  return create_document(pool, collection.document(company_id, issue_date, due_date, clock.today()));
}

}  // namespace kestrune::service
