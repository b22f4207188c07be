// One row of the audit trail as listed. Written only; the listing is already limited to one
// company, so the company is not a member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace kestrune::domain {

struct AuditEntry {
  std::int64_t id = 0;  // increasing over the whole log
  std::optional<std::string> user_id;
  std::string action;  // "finalize", "payment", "anonymize", "gdpr_export"
  std::optional<std::string> entity;
  std::optional<std::string> entity_id;
  std::optional<std::string> detail;
  std::string created_at;  // the database's datetime('now') text as stored

  bool operator==(const AuditEntry&) const = default;
};

inline auto record_table(std::type_identity<AuditEntry>) {
  using E = AuditEntry;
  return core::record<E>("AuditEntry", core::required("id", &E::id), core::optional_field("user_id", &E::user_id),
                         core::required("action", &E::action), core::optional_field("entity", &E::entity),
                         core::optional_field("entity_id", &E::entity_id), core::optional_field("detail", &E::detail),
                         core::required("created_at", &E::created_at));
}

// All seven members, absent optionals as null.
inline nlohmann::json serialize_audit_entry(const AuditEntry& entry) { return core::to_json(entry); }

}  // namespace kestrune::domain
