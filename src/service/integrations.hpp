// The administrator's integrations: listing, saving with sealed credentials, deleting and the
// connection test. The credentials are never part of a view or an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/records/connectors.hpp"
#include "storage/integration_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::integrations {

// The provider catalogue as its route answers it: one object per entry, in catalogue order.
nlohmann::json catalog();

// The JSON view: active, config (stored JSON, {} when it does not read), id, last_note,
// last_status, last_sync_at (null until the first run), name, provider, provider_label (the
// catalogue's label key, "" for an unknown provider) and sync_interval_minutes.
nlohmann::json view(const storage::Integration& integration);

// The company's integrations, newest first. Throws Storage.
std::vector<storage::Integration> list(const storage::Pool& pool, const std::string& company_id);
// Throws NotFound ("Integration", id) when the company has none with that id, Storage.
storage::Integration get(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// The sealed compact JSON of `credentials` when it is an object with a member (visited in name
// order) whose value is a non-blank string; none otherwise, so there is nothing to store.
// Throws Internal ("encrypt") when sealing fails.
std::optional<std::string> seal_credentials(const core::SecretKey& key, const nlohmann::json& credentials);

// Creates an integration of the body's company (trimmed `company_id`, "default" when blank)
// and answers its new id. Refuses, in this order and before anything is written: a provider
// that is not a catalogue kind ("error.connector.unknown"), one that cannot be chosen
// ("error.connector.unavailable"), a blank name ("error.connector.name_required"). Stores the
// trimmed name, `config` as compact JSON ("null" when absent), the interval (0 below 0),
// the sealed credentials (NULL when seal_credentials gives none) and `created_at` from `clock`.
std::string create(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                   const domain::SaveBody& body);

// Replaces name, configuration, active flag and interval of the body's company's integration
// `id`, and its credentials when the body carries non-blank ones (else the stored ones stay).
// The provider is never changed. A blank name is refused before the id is looked up;
// NotFound ("Integration", id) when the company has none. One write transaction: the change is
// made whole or not at all.
void update(const storage::Pool& pool, const core::SecretKey& key, const std::string& id, const domain::SaveBody& body);

// Deletes the company's integration; its run history stays. NotFound when there is none.
void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// Sends the provider one list GET with the stored settings and credentials and judges only
// the answer's status; the body is not read and nothing is written. Throws what load_connector
// throws, "error.connector.base_url_required", "error.connector.unreachable" (no answer: the
// URL does not parse, no connection, time-out) or "error.connector.test_failed" (a final
// status outside 200-299).
void test(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id, const std::string& id);

}  // namespace kestrune::service::integrations
