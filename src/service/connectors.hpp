// An integration made ready for a conversation with its provider, and the one list request
// each provider gets. The connection test and every synchronisation run (on demand and
// scheduled) load through `load_connector` and send what `provider_list_request` builds with
// the client of deliver/connector_client.hpp, so they all speak to a provider the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/secrets.hpp"
#include "deliver/http_client.hpp"
#include "storage/integration_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The revealed credentials live only here, for one run or test; never store or log them.
struct LoadedConnector {
  std::string company_id;
  storage::Integration integration;  // the row: provider word as stored, last_cursor, ...
  nlohmann::json config;             // config_json read as JSON; {} when it does not read
  nlohmann::json credentials;        // credentials_enc revealed and read; {} when nothing usable
};

// Reads the company's integration `id` and its credentials in one read transaction.
// Throws NotFound ("Integration", id) when the company has none, Validation
// "error.connector.not_implemented" when its provider is not a supported word (the
// credentials are then not read), Storage when the row cannot be read. Blank, missing,
// undecryptable or non-JSON credentials give {}. Does not look at `active`.
LoadedConnector load_connector(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                               const std::string& id);

// Validation "error.connector.not_implemented".
core::ApiError connector_not_implemented();

// The configuration's `base_url` as stored (untrimmed). Throws Validation
// "error.connector.base_url_required" when it is blank or not a string.
std::string required_base_url(const LoadedConnector& connector);

struct ProviderRequest {
  std::string url;
  std::vector<deliver::HttpHeader> headers;
};

// The GET of the provider's first list page from `cursor` on, with its authentication:
//   woocommerce  woocommerce_orders_url(base_url, cursor)        Basic consumer_key:consumer_secret
//   shopify      shopify_orders_url(base_url, cursor, page_size) X-Shopify-Access-Token: access_token
//   lightspeed   lightspeed_sales_url(base_url, cursor)          Authorization: Bearer api_token
//   mollie       mollie_api_base + "/v2/payments?limit=" + page_size   Authorization: Bearer api_key
//   stripe       stripe_api_base + "/v1/charges?limit=" + page_size    Authorization: Bearer secret_key
// WooCommerce always asks for 25 and Lightspeed names no page size; Mollie and Stripe read no
// cursor. A missing credential is sent as empty text: the provider refuses it. Throws
// "error.connector.base_url_required" (the three shops) or connector_not_implemented().
ProviderRequest provider_list_request(const LoadedConnector& connector, const std::optional<std::string>& cursor,
                                      std::uint32_t page_size);

}  // namespace kestrune::service
