#include "service/integration_auth.hpp"

#include "core/api_error.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/verified_secrets.hpp"
#include "storage/api_key_store.hpp"

namespace kestrune::service::integration {

namespace {

constexpr std::string_view kScheme = "Bearer ";
constexpr std::string_view kTokenPrefix = "kst_";

bool usable_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// Keys whose secret verified lately: a till or a shop pushing sales sends the same key with
// every request, and an Argon2 run per request would bound it to a few requests per second
// per core. Bounded, so that many keys cannot grow it without limit.
constexpr std::size_t kVerifiedKeys = 4096;

core::VerifiedSecrets& verified_keys() {
  static core::VerifiedSecrets keys(kVerifiedKeys);
  return keys;
}

// Whether `token`'s secret is the one `stored_hash` was made of: recognised when it verified
// before against this very hash, else by a whole Argon2 verification, then remembered.
bool secret_verifies(const ApiToken& token, const std::string& stored_hash) {
  if (verified_keys().holds(token.key_id, stored_hash, token.secret)) return true;
  try {
    if (!core::verify_password(token.secret, stored_hash)) return false;
  } catch (const std::exception&) {
    return false;  // a stored hash that does not read
  }
  verified_keys().remember(token.key_id, stored_hash, token.secret);
  return true;
}

}  // namespace

std::optional<ApiToken> parse_api_token(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char c : *authorization) {
    if (!usable_byte(c)) return std::nullopt;
  }
  std::string_view value = *authorization;
  if (!value.starts_with(kScheme)) return std::nullopt;
  std::string_view token = core::trim_white_space(value.substr(kScheme.size()));
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  auto split = token.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  return ApiToken{std::string(token.substr(0, split)), std::string(token.substr(split + 1))};
}

void forget_api_key(const std::string& key_id) { verified_keys().forget(key_id); }

std::optional<std::string> authenticate_api_key(const storage::Pool& pool, const core::Clock& clock,
                                                const std::optional<std::string>& authorization) {
  auto token = parse_api_token(authorization);
  if (!token) return std::nullopt;

  std::optional<storage::ApiKeyCredential> key;
  bool accepted = false;
  try {
    if (verified_keys().knows(token->key_id)) {
      // A key whose secret verified before, as a till sends it with every request: its row is
      // read, the secret recognised and the use recorded in one write, on the connection that
      // wrote last, with no read transaction of its own. Only such keys take the writer turn
      // before their secret is known, never a stranger's guesses.
      pool.run_write([&](storage::Tx& tx) {
        key = storage::find_api_key_by_id(tx, token->key_id);
        if (!key || key->revoked || !verified_keys().holds(token->key_id, key->hash, token->secret)) return;
        accepted = true;
        storage::record_api_key_use(tx, token->key_id, core::format_rfc3339(clock.now()));
      });
    } else {
      // The read ends before the costly verification, which must not hold a connection.
      auto tx = pool.read();
      key = storage::find_api_key_by_id(tx, token->key_id);
    }
  } catch (const std::exception&) {
    // A lookup that fails refuses; a use time that is not recorded does not: it is bookkeeping.
    if (!accepted) return std::nullopt;
  }
  if (accepted) return key->company_id;

  // A revoked key is refused before the secret is checked, so it costs no hashing.
  if (!key || key->revoked) {
    forget_api_key(token->key_id);
    return std::nullopt;
  }
  if (!secret_verifies(*token, key->hash)) return std::nullopt;
  try {
    pool.run_write(
        [&](storage::Tx& tx) { storage::record_api_key_use(tx, token->key_id, core::format_rfc3339(clock.now())); });
  } catch (const std::exception&) {
    // The use time is bookkeeping; the request still goes on.
  }
  return key->company_id;
}

}  // namespace kestrune::service::integration
