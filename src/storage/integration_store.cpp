#include "storage/integration_store.hpp"

#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

Integration integration_from_row(const SQLite::Statement& row) {
  Integration integration;
  integration.id = row::text(row, "id");
  integration.provider = row::text(row, "provider");
  integration.name = row::text(row, "name");
  integration.config_json = row::text(row, "config_json");
  integration.active = row::flag(row, "active");
  integration.sync_interval_minutes = row::integer(row, "sync_interval_minutes");
  integration.last_cursor = row::optional_text(row, "last_cursor");
  integration.last_sync_at = row::optional_text(row, "last_sync_at");
  integration.last_status = row::optional_text(row, "last_status");
  integration.last_note = row::optional_text(row, "last_note");
  integration.created_at = row::text(row, "created_at");
  return integration;
}

IntegrationRun integration_run_from_row(const SQLite::Statement& row) {
  IntegrationRun run;
  run.started_at = row::text(row, "started_at");
  run.finished_at = row::text(row, "finished_at");
  run.status = row::text(row, "status");
  run.processed = row::integer(row, "processed");
  run.skipped = row::integer(row, "skipped");
  run.note = row::optional_text(row, "note");
  return run;
}

DueIntegration due_integration_from_row(const SQLite::Statement& row) {
  return {row::text(row, "company_id"), row::text(row, "id"), row::text(row, "provider")};
}

constexpr const char* kGet =
    "SELECT id, provider, name, config_json, active, sync_interval_minutes, last_cursor, last_sync_at, "
    "last_status, last_note, created_at FROM integrations WHERE company_id = ?1 AND id = ?2";

std::optional<Integration> get_integration(SQLite::Database& db, const std::string& company_id,
                                           const std::string& id) {
  return with_storage_errors([&]() -> std::optional<Integration> {
    SQLite::Statement st(db, kGet);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return integration_from_row(st);
  });
}

constexpr const char* kListForCompany =
    "SELECT id, provider, name, config_json, active, sync_interval_minutes, last_cursor, last_sync_at, "
    "last_status, last_note, created_at FROM integrations WHERE company_id = ?1 ORDER BY created_at DESC";

std::vector<Integration> list_integrations(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListForCompany);
    st.bind(1, company_id);
    std::vector<Integration> out;
    while (st.executeStep()) out.push_back(integration_from_row(st));
    return out;
  });
}

}  // namespace kestrune::storage
