/*
 * Turns three HTTP routes into calls on service::api_keys and shapes the results as JSON. Each
 * handler reads its input, then calls require_admin, and only then reaches the keys through the
 * pool. The handlers look at no result of that check, so it can stop them only by throwing.
 */
#include "api/apikeys.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "core/json_or_null.hpp"
#include "core/query.hpp"
#include "domain/records/accounts.hpp"
#include "service/api_keys.hpp"

namespace kestrune::api {

namespace {

Answer list_api_keys(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  // Starts as an array, not as a default null value, so that a company without keys gets [] in
  // `items`.
  auto items = nlohmann::json::array();
  for (const auto& key : service::api_keys::list(ctx.state.pool, company)) {
    items.push_back({{"created_at", key.created_at},
                     {"id", key.id},
                     {"last_used_at", core::json_or_null(key.last_used_at)},
                     {"name", key.name},
                     {"prefix", key.prefix},
                     {"revoked", key.revoked}});
  }
  return json_answer({{"items", items}});
}

Answer create_api_key(Ctx& ctx) {
  const auto body = ctx.read_body<domain::ApiKeyCreateBody>();
  require_admin(ctx);
  // The company comes from the body here; the other two handlers take it from ctx.company().
  const auto key =
      service::api_keys::create(ctx.state.pool, *ctx.state.clock, core::resolve_company(body.company_id), body.name);
  return json_answer({{"id", key.id}, {"name", key.name}, {"prefix", key.prefix}, {"token", key.token}});
}

Answer revoke_api_key(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  require_admin(ctx);
  service::api_keys::revoke(ctx.state.pool, company, id);
  return json_answer({{"status", "revoked"}});
}

}  // namespace

Router api_keys_router() {
  Router router;
  router.get("/api/v1/api-keys", list_api_keys);
  router.post("/api/v1/api-keys", create_api_key);
  // The name after the colon must stay the one revoke_api_key passes to ctx.capture.
  router.del("/api/v1/api-keys/:id", revoke_api_key);
  return router;
}

}  // namespace kestrune::api
