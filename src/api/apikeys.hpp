// API keys of the integration interface, for administrators only:
//   GET    /api/v1/api-keys?company_id=   -> {"items":[{"created_at","id","last_used_at","name","prefix","revoked"}]}
//   POST   /api/v1/api-keys  {"company_id"?,"name"} -> {"id","name","prefix","token"}
//   DELETE /api/v1/api-keys/:id?company_id= -> {"status":"revoked"}
//
// Token: "kst_" + key id (32 hex digits, no underscore) + "_" + secret (64 hex digits). Only
// the Argon2id hash of the secret is stored; the token is answered once, at creation.
// Display prefix: "kst_" + the first six digits of the key id + "…" (U+2026).
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router api_keys_router();

}  // namespace kestrune::api
