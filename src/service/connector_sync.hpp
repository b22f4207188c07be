// Synchronisation runs of connector integrations. `run_sync` is the one run of one loaded
// integration: it takes the provider's entry of the provider table (domain/providers/) by
// the exact provider word, sends the entry's one GET with the connector client, reads the
// answer with the entry's reader and hands its items to the imports one after the other.
// `sync_integration` wraps it for both callers (the sync route and the scheduler): it loads
// the integration, runs it and records the attempt on the integration row and in the run
// history, whatever the outcome.
//
// Errors of a run: "error.connector.not_implemented" (no such provider, no request),
// "error.connector.base_url_required" (before any request), "error.connector.unreachable"
// (no answer), "error.connector.test_failed" (status outside 200-299, body unread),
// "error.connector.bad_response" (body not JSON of the expected shape). An item without an
// id, and one that an import refuses with a Validation error, is skipped, counted and logged
// at warn; any other error of an import ends the run, and since a failed run stores no
// cursor, the next run reads those items again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/providers/provider.hpp"
#include "service/connector_imports.hpp"
#include "service/connectors.hpp"
#include "service/env.hpp"
#include "storage/integration_store.hpp"

namespace kestrune::service {

struct SyncOutcome {
  std::uint32_t processed = 0;            // items imported, also those imported by an earlier run
  std::uint32_t skipped = 0;              // items left aside by the provider's rules or refused
  std::optional<std::string> new_cursor;  // none keeps the stored cursor
  std::string note;

  bool operator==(const SyncOutcome&) const = default;
};

// One run with the provider table's entry for the connector's provider
// (connector_not_implemented() when there is none, before any request). Throws as the header
// says.
SyncOutcome run_sync(const Env& env, const LoadedConnector& connector);
// One run with the given entry: a shop's or till's orders become relations and documents
// (import_sale), a payment provider's payments are booked (import_payment).
SyncOutcome run_provider(const Env& env, const LoadedConnector& connector, const domain::providers::Provider& provider);

// Loads the company's integration `id`, runs it and records the attempt: "ok" with the
// outcome's note and counts (the cursor replaced only when the outcome has one), or "error"
// with api_error_text of the failure and counts 0, the cursor kept; `last_sync_at` is the
// attempt's end either way. A failed record write is logged at warn and changes no answer.
// Runs of one integration take turns: a second waits for the first and then loads the cursor
// the first stored. Answers the outcome or throws the failure as an ApiError (NotFound for
// an unknown id, recorded under that id too).
SyncOutcome sync_integration(const Env& env, const std::string& company_id, const std::string& id);

// The integration's latest 50 runs, newest first. Throws ApiError::storage.
std::vector<storage::IntegrationRun> list_runs(const storage::Pool& pool, const std::string& company_id,
                                               const std::string& id);

// The connector step of a scheduler tick: every due integration of every company, one after
// the other, through sync_integration; a success that processed something is logged at info
// and a failure at warn, and neither stops the next. Never throws; a failed due query ends the
// step silently.
void run_connector_syncs(const Env& env) noexcept;

}  // namespace kestrune::service
