/*
 * Keeps connector settings, sealed credentials, sync state and run history in two tables, with
 * each write touching only its own group of columns. The scheduler's path starts at
 * list_due_integrations, which only reads. An integration stays due until update_integration_sync
 * moves its `last_sync_at`; the history row is a separate insert. Transactions belong to the
 * caller, so state and history agree only if both are written in the same one.
 */
#include "storage/integration_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

Integration integration_from_row(const SQLite::Statement& row) {
  Integration integration;
  integration.id = row::text(row, "id");
  integration.provider = row::text(row, "provider");
  integration.name = row::text(row, "name");
  integration.config_json = row::text(row, "config_json");
  integration.active = row::flag(row, "active");
  integration.sync_interval_minutes = row::integer(row, "sync_interval_minutes");
  // The four last_ columns are optional because the insert leaves them NULL until the first sync
  // is recorded.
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

// The braces fill the struct by position. All three members are strings, so swapping two of them
// would still compile.
DueIntegration due_integration_from_row(const SQLite::Statement& row) {
  return {row::text(row, "company_id"), row::text(row, "id"), row::text(row, "provider")};
}

}  // namespace

// One list for both SELECTs, so that whatever integration_from_row asks for by name is present in
// each. A field added to the decoder must be added here too.
constexpr const char* kIntegrationColumns =
    "id, provider, name, config_json, active, sync_interval_minutes, last_cursor, last_sync_at, last_status, "
    "last_note, created_at";

// Joined at program start. That is sound because the column list is a constexpr pointer and so is
// ready before any dynamic initialisation.
const std::string kGet =
    std::string("SELECT ") + kIntegrationColumns + " FROM integrations WHERE company_id = ?1 AND id = ?2";

std::optional<Integration> get_integration(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&]() -> std::optional<Integration> {
    SQLite::Statement st(tx.db(), kGet);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return integration_from_row(st);
  });
}

// `created_at` is bound and sorted as text, so newest first holds as long as the rows share one
// time format and offset.
const std::string kList =
    std::string("SELECT ") + kIntegrationColumns + " FROM integrations WHERE company_id = ?1 ORDER BY created_at DESC";

std::vector<Integration> list_integrations(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kList);
    st.bind(1, company_id);
    std::vector<Integration> rows;
    while (st.executeStep()) rows.push_back(integration_from_row(st));
    return rows;
  });
}

namespace {

// Insert and update share one parameter numbering: ?1 company, ?2 id, then the settings a
// user may change.
void bind_settings(SQLite::Statement& st, const std::string& company_id, const std::string& id,
                   const Integration& settings) {
  // Numbers 1 to 6 must mean the same in kInsert and kUpdateSettings; changing one here means
  // changing both statements.
  st.bind(1, company_id);
  st.bind(2, id);
  st.bind(3, settings.name);
  st.bind(4, settings.config_json);
  bind_flag(st, 5, settings.active);
  st.bind(6, settings.sync_interval_minutes);
}

}  // namespace

constexpr const char* kInsert =
    "INSERT INTO integrations (company_id, id, name, config_json, active, sync_interval_minutes, provider, "
    "credentials_enc, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The company comes from the argument because Integration has no field for it.
void insert_integration(Tx& tx, const std::string& company_id, const Integration& row,
                        const std::optional<std::string>& credentials_enc) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsert);
    bind_settings(st, company_id, row.id, row);
    // The values that only an insert sets continue at 7, after the shared six. Provider and
    // `created_at` appear in no UPDATE of this store, so they stay as inserted.
    st.bind(7, row.provider);
    bind_optional(st, 8, credentials_enc);
    st.bind(9, row.created_at);
    st.exec();
  });
}

constexpr const char* kUpdateSettings =
    "UPDATE integrations SET name = ?3, config_json = ?4, active = ?5, sync_interval_minutes = ?6 "
    "WHERE company_id = ?1 AND id = ?2";

bool update_integration_settings(Tx& tx, const std::string& company_id, const std::string& id,
                                 const Integration& settings) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpdateSettings);
    bind_settings(st, company_id, id, settings);
    // SQLite counts rows that matched, not rows whose values differ, so saving identical settings
    // still answers true.
    return st.exec() > 0;
  });
}

constexpr const char* kUpdateCredentials =
    "UPDATE integrations SET credentials_enc = ?3 WHERE company_id = ?1 AND id = ?2";

// Takes a plain string, so it can replace the credentials but not set them back to NULL. An
// unknown id changes nothing, and the caller is not told.
void update_integration_credentials(Tx& tx, const std::string& company_id, const std::string& id,
                                    const std::string& credentials_enc) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpdateCredentials);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, credentials_enc);
    st.exec();
  });
}

constexpr const char* kDelete = "DELETE FROM integrations WHERE company_id = ?1 AND id = ?2";

bool delete_integration(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDelete);
    st.bind(1, company_id);
    st.bind(2, id);
    // A second delete of the same id matches no row and answers false.
    return st.exec() > 0;
  });
}

constexpr const char* kGetCredentials = "SELECT credentials_enc FROM integrations WHERE company_id = ?1 AND id = ?2";

// NULL is not text either, so the one type test covers it. A stored empty text is still text and
// comes back as an empty string, not as none.
std::optional<std::string> get_integration_credentials(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    SQLite::Statement st(tx.db(), kGetCredentials);
    st.bind(1, company_id);
    st.bind(2, id);
    // Only an outside edit stores another type than text; it counts as no credentials.
    if (!st.executeStep() || !st.getColumn(0).isText()) return std::nullopt;
    return st.getColumn(0).getString();
  });
}

// With a last sync at 10:00 and an interval of 15, the modifier becomes '+15 minutes' and the row
// is due from 10:15, not at 10:14. The NULL test is needed because a comparison with NULL is never
// true, which would keep a new integration from its first run. For the same reason a
// `last_sync_at` that datetime() cannot read leaves the row out.
constexpr const char* kListDue =
    "SELECT company_id, id, provider FROM integrations WHERE active = 1 AND sync_interval_minutes > 0 "
    "AND (last_sync_at IS NULL OR datetime(last_sync_at, '+' || sync_interval_minutes || ' minutes') <= "
    "datetime(?1))";

// `now` is passed in, so every row is judged against the same moment.
std::vector<DueIntegration> list_due_integrations(Tx& tx, const std::string& now) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListDue);
    st.bind(1, now);
    std::vector<DueIntegration> rows;
    while (st.executeStep()) rows.push_back(due_integration_from_row(st));
    return rows;
  });
}

// COALESCE keeps the stored cursor only when ?3 is NULL. An empty string is not NULL and
// overwrites it.
constexpr const char* kUpdateSync =
    "UPDATE integrations SET last_cursor = COALESCE(?3, last_cursor), last_status = ?4, last_note = ?5, "
    "last_sync_at = ?6 WHERE company_id = ?1 AND id = ?2";

// The time is set whatever the status says, so a failed attempt also waits a full interval before
// it is due again.
void update_integration_sync(Tx& tx, const std::string& company_id, const std::string& id,
                             const std::optional<std::string>& cursor, const std::string& status,
                             const std::string& note, const std::string& synced_at) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpdateSync);
    st.bind(1, company_id);
    st.bind(2, id);
    bind_optional(st, 3, cursor);
    st.bind(4, status);
    st.bind(5, note);
    st.bind(6, synced_at);
    st.exec();
  });
}

constexpr const char* kInsertRun =
    "INSERT INTO integration_runs (company_id, id, integration_id, started_at, finished_at, status, processed, "
    "skipped, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// Writes history only and does not affect when the integration is next due. Many neighbouring
// arguments share a type, so check their order at each call; the compiler will not notice a swap.
void insert_integration_run(Tx& tx, const std::string& company_id, const std::string& run_id,
                            const std::string& integration_id, const std::string& started_at,
                            const std::string& finished_at, const std::string& status, std::int64_t processed,
                            std::int64_t skipped, const std::string& note) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertRun);
    st.bind(1, company_id);
    st.bind(2, run_id);
    st.bind(3, integration_id);
    st.bind(4, started_at);
    st.bind(5, finished_at);
    st.bind(6, status);
    st.bind(7, processed);
    st.bind(8, skipped);
    st.bind(9, note);
    st.exec();
  });
}

constexpr const char* kListRuns =
    "SELECT started_at, finished_at, status, processed, skipped, note FROM integration_runs "
    "WHERE company_id = ?1 AND integration_id = ?2 ORDER BY started_at DESC LIMIT ?3";

std::vector<IntegrationRun> list_integration_runs(Tx& tx, const std::string& company_id,
                                                  const std::string& integration_id, std::int64_t limit) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListRuns);
    st.bind(1, company_id);
    st.bind(2, integration_id);
    // In SQLite a limit of 0 returns no rows and a negative one removes the limit.
    st.bind(3, limit);
    std::vector<IntegrationRun> rows;
    while (st.executeStep()) rows.push_back(integration_run_from_row(st));
    return rows;
  });
}

}  // namespace kestrune::storage
