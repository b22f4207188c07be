#include "service/privacy.hpp"

#include "core/api_error.hpp"
#include "domain/privacy.hpp"
#include "service/relations.hpp"
#include "storage/audit_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::service::privacy {

RelationExport export_relation(const storage::Pool& pool, const std::string& company_id,
                               const std::string& id) {
  auto relation = relations::get(pool, company_id, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);

  RelationExport out{std::move(*relation), {}};
  {
    // One snapshot, so the documents and their payments agree with each other.
    auto tx = pool.read();
    for (auto& doc : storage::list_invoices(tx.db(), company_id, std::nullopt, std::nullopt)) {
      if (doc.relation_id != id) continue;
      auto payments = storage::list_payments(tx.db(), company_id, doc.id);
      out.documents.push_back({std::move(doc), std::move(payments)});
    }
  }
  storage::record_audit(pool, company_id, "gdpr_export", "relation", id, std::nullopt);
  return out;
}

void anonymize_relation(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto relation = relations::get(pool, company_id, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);
  relations::update(pool, domain::anonymized(std::move(*relation)));
  storage::record_audit(pool, company_id, "anonymize", "relation", id, std::nullopt);
}

}  // namespace kestrune::service::privacy
