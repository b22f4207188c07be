// Data-protection requests about one relation: everything held about it, and the removal of
// its personal data. Each leaves a row in the audit log (no user, no detail); the operation
// stands whether or not that row could be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/invoice.hpp"
#include "domain/records/audit.hpp"
#include "domain/records/payment.hpp"
#include "domain/relation.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::privacy {

struct ExportedDocument {
  domain::Invoice invoice;                // with its lines
  std::vector<domain::Payment> payments;  // by paid_on, then by recording
};

struct RelationExport {
  domain::Relation relation;
  std::vector<ExportedDocument> documents;  // every kind and status, newest first
};

// The relation and the documents whose relation_id is exactly `id`, each with its payments;
// then the audit row "gdpr_export". Throws NotFound ("Relation") when the company has no such
// relation, Storage on a database failure (and then writes no audit row).
RelationExport export_relation(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// Rewrites the relation as domain::anonymized gives it, then the audit row "anonymize".
// Documents and payments are left as they are. Throws NotFound ("Relation") when the company
// has no such relation (also when it went away before the write), Storage otherwise; no audit
// row then. Running it again writes the same values and another row.
void anonymize_relation(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// The newest `limit` rows of the company's audit log, highest id first.
std::vector<domain::AuditEntry> list_audit(const storage::Pool& pool, const std::string& company_id,
                                           std::int64_t limit);

}  // namespace kestrune::service::privacy
