// Configured outbound connectors (`integrations`) and the history of their runs
// (`integration_runs`). The sealed credentials never pass through these records: they are
// read by a statement of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct Integration {
  std::string id;
  std::string provider;
  std::string name;
  std::string config_json;  // a JSON object as text, not parsed here
  bool active = true;       // only active ones run on schedule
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
std::optional<Integration> get_integration(Tx& tx, const std::string& company_id,
                                           const std::string& id);

}  // namespace kestrune::storage
