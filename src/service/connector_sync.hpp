// Synchronisation runs of connector integrations. `run_sync` is the one run of one loaded
// integration: it picks the provider's procedure by the exact provider word, sends the one
// GET of provider_list_request with the connector client, reads the answer and hands its
// items to the imports. `sync_integration` wraps it for both callers (the sync route and the
// scheduler): it loads the integration, runs it and records the attempt on the integration
// row and in the run history, whatever the outcome.
//
// Errors of a run: "error.connector.not_implemented" (no procedure, no request),
// "error.connector.base_url_required" (before any request), "error.connector.unreachable"
// (no answer), "error.connector.test_failed" (status outside 200-299, body unread),
// "error.connector.bad_response" (body not JSON of the expected shape). An item that an
// import refuses with a Validation error is skipped, counted and logged at warn; any other
// error of an import ends the run, and since a failed run stores no cursor, the next run
// reads those items again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/connector_imports.hpp"
#include "service/connectors.hpp"
#include "storage/integration_store.hpp"

namespace kestrune::service {

struct SyncOutcome {
  std::uint32_t processed = 0;            // items imported, also those imported by an earlier run
  std::uint32_t skipped = 0;              // items left aside by the provider's rules or refused
  std::optional<std::string> new_cursor;  // none keeps the stored cursor
  std::string note;

  bool operator==(const SyncOutcome&) const = default;
};

// The part of a run that differs per provider.
struct ProviderProcedure {
  std::uint32_t page_size = 0;   // passed to provider_list_request
  bool answer_is_array = false;  // the answer must be a JSON array, else any JSON value
  // Imports the items of the parsed answer; the cursor starts as the stored one.
  std::function<SyncOutcome(const SyncEnv&, const LoadedConnector&, const nlohmann::json& answer)> import;
};

// The procedure for an exact provider word; nullptr when there is none.
const ProviderProcedure* find_procedure(std::string_view provider);

// One run with the procedure of the connector's provider (connector_not_implemented() when
// there is none, before any request). Throws as the header says.
SyncOutcome run_sync(const SyncEnv& env, const LoadedConnector& connector);
// One run with the given procedure.
SyncOutcome run_procedure(const SyncEnv& env, const LoadedConnector& connector, const ProviderProcedure& procedure);

// Runs `import` for one item. A Validation refusal counts the item as skipped, is logged at
// warn with `item` and answers false; any other error goes through. True when it imported.
bool import_or_skip(SyncOutcome& outcome, std::string_view provider, std::string_view item,
                    const std::function<void()>& import);

// Loads the company's integration `id`, runs it and records the attempt: "ok" with the
// outcome's note and counts (the cursor replaced only when the outcome has one), or "error"
// with api_error_text of the failure and counts 0, the cursor kept; `last_sync_at` is the
// attempt's end either way. A failed record write is logged at warn and changes no answer.
// Runs of one integration take turns: a second waits for the first and then loads the cursor
// the first stored. Answers the outcome or throws the failure as an ApiError (NotFound for
// an unknown id, recorded under that id too).
SyncOutcome sync_integration(const SyncEnv& env, const std::string& company_id, const std::string& id);

// The integration's latest 50 runs, newest first. Throws ApiError::storage.
std::vector<storage::IntegrationRun> list_runs(const storage::Pool& pool, const std::string& company_id,
                                               const std::string& id);

// The connector step of a scheduler tick: every due integration of every company, one after
// the other, through sync_integration; a success that processed something is logged at info
// and a failure at warn, and neither stops the next. Never throws; a failed due query ends the
// step silently.
void run_connector_syncs(const SyncEnv& env) noexcept;

}  // namespace kestrune::service
