/*
 * Turns a stored integration row into a connector with its configuration and credentials as JSON,
 * and builds the provider's list request from that. The result of load_connector goes into
 * provider_list_request, which finds the table entry by the row's provider word or takes the one
 * given, and lets that entry form the URL and headers. Nothing is sent from here.
 */
#include "service/connectors.hpp"

#include "core/text.hpp"
#include "domain/connector_catalog.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/requests.hpp"

namespace kestrune::service {

namespace dc = domain::connectors;

LoadedConnector load_connector(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                               const std::string& id) {
  auto tx = pool.read();
  auto row = storage::get_integration(tx, company_id, id);
  if (!row) throw core::ApiError::not_found("Integration", id);
  if (!dc::is_supported_provider(row->provider)) throw connector_not_implemented();

  LoadedConnector connector{company_id, std::move(*row), nlohmann::json::object(), nlohmann::json::object()};
  // `row` was moved from just above, so the configuration is read from the integration the
  // connector now holds.
  connector.config = domain::providers::stored_json(connector.integration.config_json);
  // A credentials read that fails counts as none: the provider's refusal then shows it.
  std::optional<std::string> stored;
  try {
    stored = storage::get_integration_credentials(tx, company_id, id);
  } catch (const core::ApiError&) {
    stored.reset();
  }
  // Missing or blank credentials skip the reveal and leave the empty object set at construction.
  if (stored && !core::trim_white_space(*stored).empty()) {
    connector.credentials = domain::providers::stored_json(core::reveal_secret(*stored, key));
  }
  return connector;
}

core::ApiError connector_not_implemented() { return core::ApiError::validation("error.connector.not_implemented"); }

ProviderRequest provider_list_request(const LoadedConnector& connector, const std::optional<std::string>& cursor,
                                      std::uint32_t page_size) {
  const auto* provider = domain::providers::find_provider(connector.integration.provider);
  if (provider == nullptr) throw connector_not_implemented();
  return provider_list_request(*provider, connector, cursor, page_size);
}

ProviderRequest provider_list_request(const domain::providers::Provider& provider, const LoadedConnector& connector,
                                      const std::optional<std::string>& cursor, std::uint32_t page_size) {
  auto request = provider.request(connector.config, connector.credentials, cursor, page_size);
  ProviderRequest out{std::move(request.url), {}};
  // The entry's headers are moved one by one into the HTTP client's header type, in the order the
  // entry gave them.
  for (auto& header : request.headers) out.headers.push_back({std::move(header.name), std::move(header.value)});
  return out;
}

}  // namespace kestrune::service
