/*
 * Manages a company's connector settings and tries out a stored connection. Creating and updating
 * both run the body through settings_of and seal_credentials before they open a write transaction,
 * so a refused name or a failed sealing touches no row. Credentials travel apart from the other
 * settings and do not appear in the JSON that view builds. A test loads the stored connector,
 * sends one small list request and judges the HTTP status alone, without recording the result in
 * the row.
 */
#include "service/integrations.hpp"

#include <algorithm>

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/json_or_null.hpp"
#include "core/json_writer.hpp"
#include "core/query.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/connector_client.hpp"
#include "domain/connector_catalog.hpp"
#include "domain/providers/requests.hpp"
#include "service/connectors.hpp"

namespace kestrune::service::integrations {
namespace {

namespace dc = domain::connectors;

// The settings an update writes and a creation stores, from the body's members.
storage::Integration settings_of(const domain::SaveBody& body) {
  // An absent name and a blank one are refused alike; otherwise the trimmed form is what gets
  // stored.
  const std::string name(core::trim_white_space(body.name.value_or("")));
  if (name.empty()) throw core::ApiError::validation("error.connector.name_required");
  // Id, provider and creation time stay unset here. A creation fills them in afterwards; an update
  // passes the id separately and does not read the body's provider.
  storage::Integration row;
  row.name = name;
  row.config_json = core::json_text(body.config);
  row.active = body.active;
  // Negative intervals become 0: -5 is stored as 0, 15 stays 15.
  row.sync_interval_minutes = std::max<std::int64_t>(body.sync_interval_minutes, 0);
  return row;
}

// A test asks for one item where the provider takes a page size; it only judges the status.
constexpr std::uint32_t kTestPageSize = 1;

}  // namespace

// Entries are not filtered by status, so one that create would refuse as coming soon is listed
// too.
nlohmann::json catalog() {
  auto items = nlohmann::json::array();
  for (const auto& entry : dc::connector_catalog()) items.push_back(dc::catalog_entry_json(entry));
  return items;
}

nlohmann::json view(const storage::Integration& integration) {
  // A stored provider that the catalog does not know gives an empty label instead of an error, so
  // its row can still be shown.
  const auto entry = dc::find_connector(integration.provider);
  return {{"active", integration.active},
          {"config", domain::providers::stored_json(integration.config_json)},
          {"id", integration.id},
          {"last_note", core::json_or_null(integration.last_note)},
          {"last_status", core::json_or_null(integration.last_status)},
          {"last_sync_at", core::json_or_null(integration.last_sync_at)},
          {"name", integration.name},
          {"provider", integration.provider},
          {"provider_label", entry ? entry->label_key : std::string()},
          {"sync_interval_minutes", integration.sync_interval_minutes}};
}

std::vector<storage::Integration> list(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_integrations(tx, company_id);
}

storage::Integration get(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.read();
  auto row = storage::get_integration(tx, company_id, id);
  if (!row) throw core::ApiError::not_found("Integration", id);
  return std::move(*row);
}

// None means there is nothing worth storing: no object, or no top-level member with non-blank
// text. {"key": "  "} and {"port": 5} both give none; {"key": "", "user": "x"} is sealed whole,
// its empty member included.
std::optional<std::string> seal_credentials(const core::SecretKey& key, const nlohmann::json& credentials) {
  if (!credentials.is_object()) return std::nullopt;
  const bool carries_text = std::any_of(credentials.begin(), credentials.end(), [](const nlohmann::json& value) {
    return value.is_string() && !core::trim_white_space(value.get_ref<const std::string&>()).empty();
  });
  if (!carries_text) return std::nullopt;
  return core::seal_secret(core::json_text(credentials), key);
}

std::string create(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                   const domain::SaveBody& body) {
  const std::string company = core::resolve_company(body.company_id);
  const std::string provider = body.provider.value_or("");
  const auto entry = dc::find_connector(provider);
  if (!entry) throw core::ApiError::validation("error.connector.unknown");
  // Being in the catalog is not enough: the entry must be past coming soon and its provider
  // supported in code. An unknown provider was refused above under its own key.
  if (entry->status == dc::Status::coming_soon || !dc::is_supported_provider(provider)) {
    throw core::ApiError::validation("error.connector.unavailable");
  }
  storage::Integration row = settings_of(body);
  row.id = core::new_id();
  row.provider = provider;
  row.created_at = core::format_rfc3339(clock.now());
  const auto sealed = seal_credentials(key, body.credentials);

  auto tx = pool.write();
  storage::insert_integration(tx, company, row, sealed);
  tx.commit();
  return row.id;
}

void update(const storage::Pool& pool, const core::SecretKey& key, const std::string& id,
            const domain::SaveBody& body) {
  const std::string company = core::resolve_company(body.company_id);
  const storage::Integration settings = settings_of(body);
  // Sealed before the transaction, so a sealing failure leaves the stored row as it was and
  // the write lock is never held across the cipher.
  const auto sealed = seal_credentials(key, body.credentials);

  auto tx = pool.write();
  // False means no row was matched; the throw leaves before the commit.
  if (!storage::update_integration_settings(tx, company, id, settings)) {
    throw core::ApiError::not_found("Integration", id);
  }
  // Without new credentials the stored ones stay, so a form can send blank fields back unchanged.
  // New ones are sealed as submitted, not merged with the stored set, so a partly filled object
  // carries just what it holds.
  if (sealed) storage::update_integration_credentials(tx, company, id, *sealed);
  tx.commit();
}

void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  if (!storage::delete_integration(tx, company_id, id)) throw core::ApiError::not_found("Integration", id);
  tx.commit();
}

void test(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id, const std::string& id) {
  // Loaded before the request goes out, so this function holds no transaction of its own while it
  // waits for the provider.
  const LoadedConnector connector = load_connector(pool, key, company_id, id);
  const ProviderRequest request = provider_list_request(connector, std::nullopt, kTestPageSize);
  long status = 0;
  try {
    status = deliver::connector_http_client().get_status(request.url, request.headers);
  } catch (const deliver::HttpError& e) {
    // No answer at all, an unparsable URL included. What went wrong goes to the log only:
    // the provider's words and the transport's are not the administrator's concern here.
    deliver::log_failed_call("koppelingstest", request.url, e.what());
    throw core::ApiError::validation("error.connector.unreachable");
  }
  // Any answer outside 200 to 299 fails, a 302 as much as a 401. It gets a different key from a
  // call without an answer, so the two cases can be told apart.
  if (status < 200 || status >= 300) {
    deliver::log_failed_call("koppelingstest", request.url, "status " + std::to_string(status));
    throw core::ApiError::validation("error.connector.test_failed");
  }
}

}  // namespace kestrune::service::integrations
