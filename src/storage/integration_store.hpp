// Configured outbound connectors (`integrations`) and the history of their runs
// (`integration_runs`). The sealed credentials never pass through these records: they are
// read by a statement of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/pool.hpp"

#include "storage/pool.hpp"

namespace kestrune::storage {

struct Integration {
  std::string id;
  std::string provider;
  std::string name;
  std::string config_json;                 // a JSON object as text, not parsed here
  bool active = true;                      // only active ones run on schedule
  std::int64_t sync_interval_minutes = 0;  // 0: never on schedule
  std::optional<std::string> last_cursor;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_status;
  std::optional<std::string> last_note;
  std::string created_at;

  bool operator==(const Integration&) const = default;
};

// One run, as the run history lists it (newest first).
struct IntegrationRun {
  std::string started_at;
  std::string finished_at;
  std::string status;
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::optional<std::string> note;

  bool operator==(const IntegrationRun&) const = default;
};

// An integration the scheduler must run now; its query spans every company.
struct DueIntegration {
  std::string company_id;
  std::string id;
  std::string provider;

  bool operator==(const DueIntegration&) const = default;
};

// The company's integration, or none. Throws ApiError::storage.
std::optional<Integration> get_integration(Tx& tx, const std::string& company_id, const std::string& id);

// Every integration of the company, newest `created_at` first. Throws ApiError::storage.
std::vector<Integration> list_integrations(Tx& tx, const std::string& company_id);

// Inserts a new row under `company_id` from the row's id, provider, name, config_json,
// active, sync_interval_minutes and created_at (the last_ columns stay NULL), with the
// sealed credentials or NULL. Throws ApiError::storage (a repeated id too).
void insert_integration(Tx& tx, const std::string& company_id, const Integration& row,
                        const std::optional<std::string>& credentials_enc);

// Sets name, config_json, active and sync_interval_minutes of the company's integration;
// false when it has none with that id. Throws ApiError::storage.
bool update_integration_settings(Tx& tx, const std::string& company_id, const std::string& id,
                                 const Integration& settings);

// Replaces the sealed credentials of the company's integration. Throws ApiError::storage.
void update_integration_credentials(Tx& tx, const std::string& company_id, const std::string& id,
                                    const std::string& credentials_enc);

// Removes the company's integration (its runs stay); false when it has none with that id.
// Throws ApiError::storage.
bool delete_integration(Tx& tx, const std::string& company_id, const std::string& id);

// The stored `credentials_enc` as it is (sealed or not); none when the row is missing or the
// column NULL. Throws ApiError::storage.
std::optional<std::string> get_integration_credentials(Tx& tx, const std::string& company_id, const std::string& id);

// The integrations of every company that are active, have an interval above 0 and were never
// synchronised or last synchronised at least that many minutes before `now` (RFC 3339). Both
// moments go through datetime(), so texts with fractions or other offsets compare as points
// in time. No order. Throws ApiError::storage.
std::vector<DueIntegration> list_due_integrations(Tx& tx, const std::string& now);

// Records the last attempt on the integration: the cursor only when one is given (none keeps
// the stored one), status, note and time. An id the company lacks changes nothing. Throws
// ApiError::storage.
void update_integration_sync(Tx& tx, const std::string& company_id, const std::string& id,
                             const std::optional<std::string>& cursor, const std::string& status,
                             const std::string& note, const std::string& synced_at);

// Adds one row to the run history. Throws ApiError::storage.
void insert_integration_run(Tx& tx, const std::string& company_id, const std::string& run_id,
                            const std::string& integration_id, const std::string& started_at,
                            const std::string& finished_at, const std::string& status, std::int64_t processed,
                            std::int64_t skipped, const std::string& note);

// The integration's runs in the company, latest `started_at` first, at most `limit`; the
// integration itself need not exist any more. Throws ApiError::storage.
std::vector<IntegrationRun> list_integration_runs(Tx& tx, const std::string& company_id,
                                                  const std::string& integration_id, std::int64_t limit);

}  // namespace kestrune::storage
