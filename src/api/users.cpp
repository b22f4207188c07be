#include "api/users.hpp"

#include "api/session_gate.hpp"
#include "core/api_error.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "domain/records/accounts.hpp"
#include "storage/account_store.hpp"
#include "storage/user_admin_store.hpp"

namespace kestrune::api {

namespace {

constexpr std::size_t kMinPasswordBytes = 8;

void check_password_strength(const std::string& password) {
  if (password.size() < kMinPasswordBytes) throw core::ApiError::validation("error.user.password_weak");
}

// A failing group lookup counts as "not an administrator".
bool admin_or_false(storage::Tx& tx, const std::string& user_id) {
  try {
    return storage::is_admin(tx, user_id);
  } catch (const core::ApiError&) {
    return false;
  }
}

// Demoting, deactivating or deleting an administrator needs a second active one. Read in
// the write transaction that makes the change, so concurrent requests see each other's.
void keep_an_active_admin(storage::Tx& tx) {
  if (storage::count_active_admins(tx) < 2) throw core::ApiError::validation("error.user.last_admin");
}

Answer list_users(Ctx& ctx) {
  require_admin(ctx);
  auto items = nlohmann::json::array();
  for (const auto& u : storage::list_users(ctx.state.pool)) {
    items.push_back({{"active", u.active},
                     {"email", u.email ? nlohmann::json(*u.email) : nlohmann::json(nullptr)},
                     {"id", u.id},
                     {"is_admin", u.is_admin},
                     {"username", u.username}});
  }
  return json_answer({{"items", items}});
}

Answer create_user(Ctx& ctx) {
  const auto body = ctx.read_body<domain::UserCreateBody>();
  require_admin(ctx);
  const std::string username(core::trim_white_space(body.username));
  if (username.empty()) throw core::ApiError::validation("error.user.name_required");
  check_password_strength(body.password);
  if (storage::username_taken(ctx.state.pool, username)) throw core::ApiError::already_exists("User", username);
  const std::string hash = core::hash_password(body.password);
  std::optional<std::string> email;
  if (body.email) {
    const auto trimmed = core::trim_white_space(*body.email);
    if (!trimmed.empty()) email = std::string(trimmed);
  }
  const std::string id = storage::insert_user(ctx.state.pool, username, hash, email, body.is_admin);
  return json_answer({{"id", id}, {"status", "created"}});
}

Answer set_user_password(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::PasswordBody>();
  require_admin(ctx);
  if (!storage::user_exists(ctx.state.pool, id)) throw core::ApiError::not_found("User", id);
  check_password_strength(body.password);
  storage::set_password_hash(ctx.state.pool, id, core::hash_password(body.password));
  return json_answer({{"status", "password_reset"}});
}

Answer update_user(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::UserUpdateBody>();
  const auto caller = require_admin(ctx);

  auto tx = ctx.state.pool.write();
  if (!storage::user_exists(tx, id)) throw core::ApiError::not_found("User", id);
  const bool on_self = caller && *caller == id;
  const bool target_admin = admin_or_false(tx, id);
  const bool demote = body.is_admin == false && target_admin;
  const bool deactivate = body.active == false;
  if ((demote || deactivate) && on_self) throw core::ApiError::validation("error.user.self_change");
  if (target_admin && (body.is_admin == false || body.active == false)) keep_an_active_admin(tx);

  if (body.email) storage::set_user_email(tx, id, std::string(core::trim_white_space(*body.email)));
  if (body.active) storage::set_user_active(tx, id, *body.active);
  if (body.is_admin) {
    if (*body.is_admin) {
      storage::grant_admin(tx, id);
    } else {
      storage::revoke_admin(tx, id);
    }
  }
  tx.commit();
  return json_answer({{"status", "updated"}});
}

Answer delete_user(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto caller = require_admin(ctx);

  auto tx = ctx.state.pool.write();
  if (!storage::user_exists(tx, id)) throw core::ApiError::not_found("User", id);
  if (caller && *caller == id) throw core::ApiError::validation("error.user.self_delete");
  if (admin_or_false(tx, id)) keep_an_active_admin(tx);
  storage::delete_user(tx, id);
  tx.commit();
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
