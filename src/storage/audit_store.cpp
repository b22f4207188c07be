#include "storage/audit_store.hpp"

#include <exception>

#include <SQLiteCpp/Statement.h>

#include "storage/binding.hpp"
#include "storage/log.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kInsertAudit =
    "INSERT INTO audit_log (company_id, user_id, action, entity, entity_id, detail) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kListAudit =
    "SELECT id, user_id, action, entity, entity_id, detail, created_at FROM audit_log "
    "WHERE company_id = ?1 ORDER BY id DESC LIMIT ?2";

// The columns id, user_id, action, entity, entity_id, detail and created_at.
AuditEntry audit_entry_from_row(const SQLite::Statement& row) {
  AuditEntry e;
  e.id = row::integer(row, "id");
  e.user_id = row::optional_text(row, "user_id");
  e.action = row::text(row, "action");
  e.entity = row::optional_text(row, "entity");
  e.entity_id = row::optional_text(row, "entity_id");
  e.detail = row::optional_text(row, "detail");
  e.created_at = row::text(row, "created_at");
  return e;
}

}  // namespace

void insert_audit(Tx& tx, const std::string& company_id, const std::optional<std::string>& user_id,
                  const std::string& action, const std::optional<std::string>& entity,
                  const std::optional<std::string>& entity_id, const std::optional<std::string>& detail) {
  with_storage_errors([&] {
    auto q = tx.statement(kInsertAudit);
    q.bind(1, company_id);
    bind_optional(q, 2, user_id);
    q.bind(3, action);
    bind_optional(q, 4, entity);
    bind_optional(q, 5, entity_id);
    bind_optional(q, 6, detail);
    q.exec();
  });
}

void record_audit(Tx& tx, const std::string& company_id, const std::string& action, const std::string& entity,
                  const std::string& entity_id, const std::optional<std::string>& detail) noexcept {
  // The change stands without its row, so its loss is told here or nowhere. Called inside
  // the handler of what was thrown.
  const auto lost = [&]() noexcept {
    try {
      try {
        throw;
      } catch (const std::exception& e) {
        storage_log()->warn("audit row {} of {} {} (company {}) not written: {}", action, entity, entity_id, company_id,
                            e.what());
      }
    } catch (...) {
      // Not one of ours, or logging itself failed: the operation stands either way.
    }
  };
  try {
    tx.exec("SAVEPOINT audit_row");
  } catch (...) {
    return lost();
  }
  try {
    auto q = tx.statement(kInsertAudit);
    q.bind(1, company_id);
    q.bind(2);
    q.bind(3, action);
    q.bind(4, entity);
    q.bind(5, entity_id);
    bind_optional(q, 6, detail);
    q.exec();
    tx.exec("RELEASE audit_row");
  } catch (...) {
    lost();
    try {
      tx.exec("ROLLBACK TO audit_row");
      tx.exec("RELEASE audit_row");
    } catch (...) {
      // The transaction itself is gone; its commit will fail and say so.
    }
  }
}

std::vector<AuditEntry> list_audit(Tx& tx, const std::string& company_id, std::int64_t limit) {
  return with_storage_errors([&] {
    auto q = tx.statement(kListAudit);
    q.bind(1, company_id);
    q.bind(2, limit);
    std::vector<AuditEntry> out;
    while (q.executeStep()) out.push_back(audit_entry_from_row(q));
    return out;
  });
}

}  // namespace kestrune::storage
