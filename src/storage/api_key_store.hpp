// API keys of the integration interface, kept per company. A key is stored by its id, a
// display prefix and the PHC hash of its secret; the token holding the secret is shown to
// the administrator once and stored nowhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/listed_rows.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

struct NewApiKey {
  std::string id;
  std::string company_id;
  std::string name;
  std::string hash;        // PHC string of the secret
  std::string prefix;      // shown in listings
  std::string created_at;  // time stamp text
};

// What the integration interface checks of a key.
struct ApiKeyCredential {
  std::string company_id;
  std::string hash;  // PHC string of the secret
  bool revoked = false;

  bool operator==(const ApiKeyCredential&) const = default;
};

// The key with this id in whichever company holds it (issued ids are random, so the id alone
// names one key), or none. Throws ApiError::storage.
std::optional<ApiKeyCredential> find_api_key_by_id(Tx& tx, const std::string& key_id);

// Records an accepted use of the key at `used_at` (RFC 3339 UTC) in `tx`, a write
// transaction. Throws ApiError::storage.
void record_api_key_use(Tx& tx, const std::string& key_id, const std::string& used_at);

// The company's keys, revoked ones included, newest `created_at` first. Throws
// ApiError::storage.
std::vector<ApiKeyInfo> list_api_keys(Tx& tx, const std::string& company_id);

// Stores an active key that was never used. Throws ApiError::storage.
void insert_api_key(Tx& tx, const NewApiKey& key);

// Marks the company's key as revoked (again, if it was). False when the company has no key
// with this id. Throws ApiError::storage.
bool revoke_api_key(Tx& tx, const std::string& company_id, const std::string& key_id);

}  // namespace kestrune::storage
