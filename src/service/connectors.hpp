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
#include "domain/providers/provider.hpp"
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

struct ProviderRequest {
  std::string url;
  std::vector<deliver::HttpHeader> headers;
};

// The GET of the provider's first list page from `cursor` on, with its authentication, as
// the provider's entry of the provider table builds it (domain/providers/). Throws
// "error.connector.base_url_required" (the shops and the till) or connector_not_implemented().
ProviderRequest provider_list_request(const LoadedConnector& connector, const std::optional<std::string>& cursor,
                                      std::uint32_t page_size);
// The same with the given entry.
ProviderRequest provider_list_request(const domain::providers::Provider& provider, const LoadedConnector& connector,
                                      const std::optional<std::string>& cursor, std::uint32_t page_size);

}  // namespace kestrune::service
