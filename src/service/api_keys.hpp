// API keys of the integration interface, per company. The token holding a key's secret is
// answered once, at creation, and stored nowhere: only the PHC hash of the secret is kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "storage/api_key_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::api_keys {

using storage::ApiKeyInfo;

struct CreatedKey {
  std::string id;
  std::string name;
  std::string prefix;  // "kst_" and the first six characters of the id, then an ellipsis
  std::string token;   // "kst_<id>_<secret>"; shown once
};

// The company's keys, revoked ones included, newest first.
std::vector<ApiKeyInfo> list(const storage::Pool& pool, const std::string& company_id);

// Creates an active key named `name` (trimmed; ApiError::validation "error.apikey.name_required"
// when empty), created at `clock`'s now.
CreatedKey create(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                  const std::optional<std::string>& name);

// Revokes the company's key; ApiError::not_found "ApiKey" when it has none with this id.
void revoke(const storage::Pool& pool, const std::string& company_id, const std::string& key_id);

}  // namespace kestrune::service::api_keys
