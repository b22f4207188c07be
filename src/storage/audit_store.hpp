// The audit trail in `audit_log`: append-only rows of the business events finalize,
// payment, anonymize and gdpr_export. Ids increase and are never reused; `created_at` is the
// database's datetime('now').
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/records/audit.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// The listed row is the interface's record, so the listing writes it as it reads it.
using AuditEntry = domain::AuditEntry;

// Appends one row (absent optionals as NULL). Throws ApiError::storage.
void insert_audit(Tx& tx, const std::string& company_id, const std::optional<std::string>& user_id,
                  const std::string& action, const std::optional<std::string>& entity,
                  const std::optional<std::string>& entity_id, const std::optional<std::string>& detail);

// insert_audit for the writers of the trail, whose operation stands whether or not its row
// is written: inside the caller's write transaction, under a savepoint, so a failed row is
// rolled back alone and the transaction goes on. The row commits together with the change it
// records without putting that change at risk.
void record_audit(Tx& tx, const std::string& company_id, const std::string& action, const std::string& entity,
                  const std::string& entity_id, const std::optional<std::string>& detail) noexcept;

// The newest `limit` rows of a company, highest id first. Throws ApiError::storage.
std::vector<AuditEntry> list_audit(Tx& tx, const std::string& company_id, std::int64_t limit);

}  // namespace kestrune::storage
