/*
 * Lists, creates and revokes the API keys of one company, each call in a transaction of its own. A
 * new key's id does double duty: it names the stored row and is written into the token next to the
 * secret, while the row holds only the secret's hash.
 */
#include "service/api_keys.hpp"

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "service/integration_auth.hpp"

namespace kestrune::service::api_keys {

namespace {

constexpr const char* kTokenPrefix = "kst_";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::vector<ApiKeyInfo> list(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_api_keys(tx, company_id);
}

CreatedKey create(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                  const std::optional<std::string>& name) {
  // A missing name and one of blanks both end up empty here and are refused before any secret is
  // made.
  const std::string trimmed(core::trim_white_space(name.value_or("")));
  if (trimmed.empty()) throw core::ApiError::validation("error.apikey.name_required");

  storage::NewApiKey key;
  key.id = core::new_id();
  const std::string secret = core::random_token_hex();
  key.hash = core::hash_password(secret);
  key.company_id = company_id;
  key.name = trimmed;
  key.prefix = kTokenPrefix + key.id.substr(0, 6) + kEllipsis;
  key.created_at = core::format_rfc3339(clock.now());
  auto tx = pool.write();
  storage::insert_api_key(tx, key);
  tx.commit();
  // Built after the commit, so no caller receives a token whose key was not stored.
  return {key.id, key.name, key.prefix, kTokenPrefix + key.id + "_" + secret};
}

void revoke(const storage::Pool& pool, const std::string& company_id, const std::string& key_id) {
  auto tx = pool.write();
  if (!storage::revoke_api_key(tx, company_id, key_id)) throw core::ApiError::not_found("ApiKey", key_id);
  tx.commit();
  // Reached only once the revocation is committed; an unknown key throws before it.
  integration::forget_api_key(key_id);
}

}  // namespace kestrune::service::api_keys
