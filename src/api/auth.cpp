#include "api/auth.hpp"

#include <chrono>

#include "api/session_gate.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "domain/records/accounts.hpp"
#include "domain/sessions.hpp"
#include "storage/account_store.hpp"
#include "storage/session_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api {

namespace {

// A failing group lookup only drops the flag from an answer.
bool admin_or_false(const storage::Pool& pool, const std::string& user_id) {
  try {
    return storage::is_admin(pool, user_id);
  } catch (const core::ApiError&) {
    return false;
  }
}

bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Answer login(Ctx& ctx) {
  const auto body = ctx.read_body<domain::LoginBody>();
  const auto& pool = ctx.state.pool;
  // Counted before anything is looked up: a refused attempt costs no database work.
  const std::string key = domain::throttle_key(body.username);
  if (!ctx.state.login_throttle->check(key)) throw core::ApiError::rate_limited("login");

  // Unknown name, inactive account and wrong password give one and the same answer.
  const auto user = storage::find_login_user(pool, std::string(core::trim_white_space(body.username)));
  if (!user || !user->active) {
    // The same Argon2 run as for a real account, so the answer time tells no names.
    core::verify_decoy_password(body.password);
    throw core::ApiError::auth_failed("login");
  }
  if (!core::verify_password(body.password, user->password_hash)) throw core::ApiError::auth_failed("login");
  ctx.state.login_throttle->reset(key);

  const auto hours = domain::session_lifetime_hours(
      storage::get_setting(pool, "default", "session_duration_hours", "24"));
  const std::string token = core::new_id();
  storage::insert_session(pool, token, user->id,
                          domain::session_expiry_text(std::chrono::system_clock::now(), hours));
  return json_answer(
      {{"is_admin", admin_or_false(pool, user->id)}, {"session_id", token}, {"username", body.username}});
}

Answer logout(Ctx& ctx) {
  // Whatever the delete does, the caller is logged out.
  const auto token = ctx.header("x-session-id");
  if (token && visible_ascii_or_tab(*token)) {
    try {
      storage::delete_session(ctx.state.pool, *token);
    } catch (const core::ApiError&) {
    }
  }
  return json_answer({{"status", "logged_out"}});
}

Answer me(Ctx& ctx) {
  if (ctx.state.single_user) {
    return json_answer({{"is_admin", true}, {"single_user", true}, {"username", "kiosk"}});
  }
  const std::string user_id = require_session_user(ctx);
  const auto name = storage::username_of(ctx.state.pool, user_id);
  return json_answer({{"is_admin", admin_or_false(ctx.state.pool, user_id)},
                      {"single_user", false},
                      {"username", name.value_or("")}});
}

Answer auth_mode(Ctx& ctx) { return json_answer({{"single_user", ctx.state.single_user}}); }

}  // namespace

Router auth_router() {
  Router router;
  router.post("/api/v1/auth/login", login);
  router.post("/api/v1/auth/logout", logout);
  router.get("/api/v1/auth/me", me);
  router.get("/api/v1/auth/mode", auth_mode);
  return router;
}

}  // namespace kestrune::api
