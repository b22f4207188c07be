#include "storage/audit_store.hpp"

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kInsertAudit =
    "INSERT INTO audit_log (company_id, user_id, action, entity, entity_id, detail) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kListAudit =
    "SELECT id, user_id, action, entity, entity_id, detail, created_at FROM audit_log "
    "WHERE company_id = ?1 ORDER BY id DESC LIMIT ?2";

void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
  if (value) {
    q.bind(index, *value);
  } else {
    q.bind(index);
  }
}

std::optional<std::string> optional_text(const SQLite::Statement& row, const char* name) {
  auto c = row.getColumn(name);
  if (c.isNull()) return std::nullopt;
  return c.getString();
}

}  // namespace

AuditEntry audit_entry_from_row(const SQLite::Statement& row) {
  AuditEntry e;
  e.id = row.getColumn("id").getInt64();
  e.user_id = optional_text(row, "user_id");
  e.action = row.getColumn("action").getString();
  e.entity = optional_text(row, "entity");
  e.entity_id = optional_text(row, "entity_id");
  e.detail = optional_text(row, "detail");
  e.created_at = row.getColumn("created_at").getString();
  return e;
}

void insert_audit(const Pool& pool, const std::string& company_id,
                  const std::optional<std::string>& user_id, const std::string& action,
                  const std::optional<std::string>& entity, const std::optional<std::string>& entity_id,
                  const std::optional<std::string>& detail) {
  with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kInsertAudit);
    q.bind(1, company_id);
    bind_optional(q, 2, user_id);
    q.bind(3, action);
    bind_optional(q, 4, entity);
    bind_optional(q, 5, entity_id);
    bind_optional(q, 6, detail);
    q.exec();
  });
}

void record_audit(const Pool& pool, const std::string& company_id, const std::string& action,
                  const std::string& entity, const std::string& entity_id,
                  const std::optional<std::string>& detail) noexcept {
  try {
    insert_audit(pool, company_id, std::nullopt, action, entity, entity_id, detail);
  } catch (...) {
  }
}

std::vector<AuditEntry> list_audit(const Pool& pool, const std::string& company_id, std::int64_t limit) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kListAudit);
    q.bind(1, company_id);
    q.bind(2, limit);
    std::vector<AuditEntry> out;
    while (q.executeStep()) out.push_back(audit_entry_from_row(q));
    return out;
  });
}

}  // namespace kestrune::storage
