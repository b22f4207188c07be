// The API-key check of the integration interface. A key travels as
// "Authorization: Bearer kst_<key id>_<secret>": the key id names one row of `api_keys` in
// whichever company holds it, and only the Argon2 hash of the secret is stored. Unknown,
// revoked and wrong keys are refused alike, so a caller learns nothing about which part failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::integration {

struct ApiToken {
  std::string key_id;  // may be empty; no key has that id
  std::string secret;  // the rest of the token, "_" included

  bool operator==(const ApiToken&) const = default;
};

// The token of an `authorization` value: exactly "Bearer " (that case, one blank), then the
// token with white space trimmed from both ends, which must begin with "kst_" and is split at
// the first "_" after that prefix. None for a missing value, a value holding bytes other than
// visible ASCII and tab, another scheme, or a token not of that shape.
std::optional<ApiToken> parse_api_token(const std::optional<std::string>& authorization);

// The company of the key the `authorization` value carries, or none when it is refused. An
// accepted key gets `last_used_at` = now before this returns (a failure of that write is
// ignored); a refused one writes nothing. A failing lookup refuses too. Never throws. The
// key's row is read every time; a secret that verified before against the same stored hash
// is recognised by its digest in memory instead of a new Argon2 run, and then the row is read
// in the write that records the use.

std::optional<std::string> authenticate_api_key(const storage::Pool& pool, const core::Clock& clock,
                                                const std::optional<std::string>& authorization);

// Drops what authenticate_api_key remembers of the key: for a key revoked or deleted.
void forget_api_key(const std::string& key_id);

}  // namespace kestrune::service::integration
