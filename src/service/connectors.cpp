#include "service/connectors.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"
#include "domain/connector_catalog.hpp"
#include "domain/provider_requests.hpp"

namespace kestrune::service {

namespace dc = domain::connectors;

LoadedConnector load_connector(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                               const std::string& id) {
  auto tx = pool.read();
  auto row = storage::get_integration(tx, company_id, id);
  if (!row) throw core::ApiError::not_found("Integration", id);
  if (!dc::is_supported_provider(row->provider)) throw connector_not_implemented();

  LoadedConnector connector{company_id, std::move(*row), nlohmann::json::object(), nlohmann::json::object()};
  connector.config = dc::stored_json(connector.integration.config_json);
  // A credentials read that fails counts as none: the provider's refusal then shows it.
  std::optional<std::string> stored;
  try {
    stored = storage::get_integration_credentials(tx, company_id, id);
  } catch (const core::ApiError&) {
    stored.reset();
  }
  if (stored && !core::trim_white_space(*stored).empty()) {
    connector.credentials = dc::stored_json(core::reveal_secret(*stored, key));
  }
  return connector;
}

core::ApiError connector_not_implemented() { return core::ApiError::validation("error.connector.not_implemented"); }

std::string required_base_url(const LoadedConnector& connector) {
  std::string base = dc::member_text(connector.config, "base_url");
  if (core::trim_white_space(base).empty()) throw core::ApiError::validation("error.connector.base_url_required");
  return base;
}

ProviderRequest provider_list_request(const LoadedConnector& connector, const std::optional<std::string>& cursor,
                                      std::uint32_t page_size) {
  const std::string& provider = connector.integration.provider;
  auto credential = [&](const char* name) { return dc::member_text(connector.credentials, name); };
  auto bearer = [&](const char* name) { return deliver::HttpHeader{"Authorization", "Bearer " + credential(name)}; };

  if (provider == "woocommerce") {
    const std::string user_pass = credential("consumer_key") + ":" + credential("consumer_secret");
    return {dc::woocommerce_orders_url(required_base_url(connector), cursor),
            {{"Authorization", "Basic " + core::base64_encode(user_pass)}}};
  }
  if (provider == "shopify") {
    return {dc::shopify_orders_url(required_base_url(connector), cursor, page_size),
            {{"X-Shopify-Access-Token", credential("access_token")}}};
  }
  if (provider == "lightspeed") {
    return {dc::lightspeed_sales_url(required_base_url(connector), cursor), {bearer("api_token")}};
  }
  if (provider == "mollie") {
    return {dc::mollie_api_base(connector.config) + "/v2/payments?limit=" + std::to_string(page_size),
            {bearer("api_key")}};
  }
  if (provider == "stripe") {
    return {dc::stripe_api_base(connector.config) + "/v1/charges?limit=" + std::to_string(page_size),
            {bearer("secret_key")}};
  }
  throw connector_not_implemented();
}

}  // namespace kestrune::service
