#include "api/apikeys.hpp"

#include "api/session_gate.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/records/accounts.hpp"
#include "storage/api_key_store.hpp"

namespace kestrune::api {

namespace {

constexpr const char* kTokenPrefix = "kst_";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

Answer list_api_keys(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  auto items = nlohmann::json::array();
  auto tx = ctx.state.pool.read();
  for (const auto& key : storage::list_api_keys(tx, company)) {
    items.push_back({{"created_at", key.created_at},
                     {"id", key.id},
                     {"last_used_at", optional_text(key.last_used_at)},
                     {"name", key.name},
                     {"prefix", key.prefix},
                     {"revoked", key.revoked}});
  }
  return json_answer({{"items", items}});
}

Answer create_api_key(Ctx& ctx) {
  const auto body = ctx.read_body<domain::ApiKeyCreateBody>();
  require_admin(ctx);
  const std::string company = core::resolve_company(body.company_id);
  const std::string name(core::trim_white_space(body.name.value_or("")));
  if (name.empty()) throw core::ApiError::validation("error.apikey.name_required");

  storage::NewApiKey key;
  key.id = core::new_id();
  const std::string secret = core::random_token_hex();
  key.hash = core::hash_password(secret);
  key.company_id = company;
  key.name = name;
  key.prefix = kTokenPrefix + key.id.substr(0, 6) + kEllipsis;
  key.created_at = core::now_rfc3339();
  auto tx = ctx.state.pool.write();
  storage::insert_api_key(tx, key);
  tx.commit();
  return json_answer(
      {{"id", key.id}, {"name", key.name}, {"prefix", key.prefix}, {"token", kTokenPrefix + key.id + "_" + secret}});
}

Answer revoke_api_key(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  require_admin(ctx);
  auto tx = ctx.state.pool.write();
  if (!storage::revoke_api_key(tx, company, id)) throw core::ApiError::not_found("ApiKey", id);
  tx.commit();
  return json_answer({{"status", "revoked"}});
}

}  // namespace

Router api_keys_router() {
  Router router;
  router.get("/api/v1/api-keys", list_api_keys);
  router.post("/api/v1/api-keys", create_api_key);
  router.del("/api/v1/api-keys/:id", revoke_api_key);
  return router;
}

}  // namespace kestrune::api
