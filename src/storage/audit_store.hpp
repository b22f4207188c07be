// The audit trail in `audit_log`: append-only rows of the business events finalize,
// payment, anonymize and gdpr_export. Ids increase and are never reused; `created_at` is the
// database's datetime('now').
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "domain/records/audit.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// The listed row is the interface's record, so the listing writes it as it reads it.
using AuditEntry = domain::AuditEntry;

// Reads the columns id, user_id, action, entity, entity_id, detail and created_at.
AuditEntry audit_entry_from_row(const SQLite::Statement& row);

// Appends one row (absent optionals as NULL). Throws ApiError::storage.
void insert_audit(const Pool& pool, const std::string& company_id,
                  const std::optional<std::string>& user_id, const std::string& action,
                  const std::optional<std::string>& entity, const std::optional<std::string>& entity_id,
                  const std::optional<std::string>& detail);

// insert_audit for the writers of the trail, whose operation stands whether or not its row
// is written: a failure is dropped.
void record_audit(const Pool& pool, const std::string& company_id, const std::string& action,
                  const std::string& entity, const std::string& entity_id,
                  const std::optional<std::string>& detail) noexcept;

// The newest `limit` rows of a company, highest id first. Throws ApiError::storage.
std::vector<AuditEntry> list_audit(const Pool& pool, const std::string& company_id, std::int64_t limit);

}  // namespace kestrune::storage
