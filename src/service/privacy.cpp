#include "service/privacy.hpp"

#include "core/api_error.hpp"
#include "domain/privacy.hpp"
#include "service/relations.hpp"
#include "storage/audit_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::service::privacy {

namespace {

// The trail's row for an operation that has already stood: a failure to write it is dropped.
void audit_after(const storage::Pool& pool, const std::string& company_id, const std::string& action,
                 const std::string& id) noexcept {
  try {
    auto tx = pool.write();
    storage::record_audit(tx, company_id, action, "relation", id, std::nullopt);
    tx.commit();
  } catch (const std::exception&) {
  }
}

}  // namespace

RelationExport export_relation(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto relation = relations::get(pool, company_id, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);

  RelationExport out{std::move(*relation), {}};
  {
    // One snapshot, so the documents and their payments agree with each other.
    auto tx = pool.read();
    // Lines are read only for the relation's own documents.
    const auto theirs = [&](const domain::Invoice& doc) { return doc.relation_id == id; };
    storage::for_each_invoice(
        tx, company_id, std::nullopt, std::nullopt,
        [&](domain::Invoice& doc) {
          if (!theirs(doc)) return;
          auto payments = storage::list_payments(tx, company_id, doc.id);
          out.documents.push_back({std::move(doc), std::move(payments)});
        },
        theirs);
  }
  audit_after(pool, company_id, "gdpr_export", id);
  return out;
}

void anonymize_relation(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto relation = relations::get(pool, company_id, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);
  relations::update(pool, domain::anonymized(std::move(*relation)));
  audit_after(pool, company_id, "anonymize", id);
}

std::vector<domain::AuditEntry> list_audit(const storage::Pool& pool, const std::string& company_id,
                                           std::int64_t limit) {
  auto tx = pool.read();
  return storage::list_audit(tx, company_id, limit);
}

}  // namespace kestrune::service::privacy
