#include "storage/integration_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// Row decoders, columns by name.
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

}  // namespace

constexpr const char* kGet =
    "SELECT id, provider, name, config_json, active, sync_interval_minutes, last_cursor, last_sync_at, "
    "last_status, last_note, created_at FROM integrations WHERE company_id = ?1 AND id = ?2";

std::optional<Integration> get_integration(Tx& tx, const std::string& company_id,
                                           const std::string& id) {
  return with_storage_errors([&]() -> std::optional<Integration> {
    SQLite::Statement st(tx.db(), kGet);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return integration_from_row(st);
  });
}

}  // namespace kestrune::storage
