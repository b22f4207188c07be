/*
 * Serves user accounts over HTTP: a handler takes the id or body it needs from the request
 * context, has require_admin check the caller, hands the work to the accounts service and wraps
 * the outcome as JSON. The check must stay ahead of the service call, since nothing later in a
 * handler looks at the caller's rights. users_router ties the handlers to their methods and paths.
 */
#include "api/users.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "core/json_or_null.hpp"
#include "domain/records/accounts.hpp"
#include "service/accounts.hpp"

namespace kestrune::api {

namespace {

Answer list_users(Ctx& ctx) {
  require_admin(ctx);
  auto items = nlohmann::json::array();
  for (const auto& u : service::accounts::list_users(ctx.state.pool)) {
    // Fields are picked one by one, so a new field of the user record stays out of the answer
    // until it is listed here.
    items.push_back({{"active", u.active},
                     {"email", core::json_or_null(u.email)},
                     {"id", u.id},
                     {"is_admin", u.is_admin},
                     {"username", u.username}});
  }
  return json_answer({{"items", items}});
}

Answer create_user(Ctx& ctx) {
  const auto body = ctx.read_body<domain::UserCreateBody>();
  require_admin(ctx);
  const std::string id = service::accounts::create_user(ctx.state.pool, body);
  return status_answer(id, "created");
}

Answer set_user_password(Ctx& ctx) {
  // The name must match the ":id" segment in the pattern users_router registers.
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::PasswordBody>();
  require_admin(ctx);
  service::accounts::set_password(ctx.state.pool, id, body.password);
  return json_answer({{"status", "password_reset"}});
}

Answer update_user(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::UserUpdateBody>();
  // The caller is kept because the service takes it next to the target id.
  const auto caller = require_admin(ctx);
  service::accounts::update_user(ctx.state.pool, caller, id, body);
  return json_answer({{"status", "updated"}});
}

Answer delete_user(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto caller = require_admin(ctx);
  service::accounts::delete_user(ctx.state.pool, caller, id);
  return json_answer({{"status", "deleted"}});
}

}  // namespace

Router users_router() {
  Router router;
  router.get("/api/v1/users", list_users);
  router.post("/api/v1/users", create_user);
  router.put("/api/v1/users/:id", update_user);
  router.del("/api/v1/users/:id", delete_user);
  router.post("/api/v1/users/:id/password", set_user_password);
  return router;
}

}  // namespace kestrune::api
