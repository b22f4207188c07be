/*
 * Answers login, logout and two questions about the caller, leaving accounts and sessions to
 * service::accounts. Login hands out a session id, which logout reads back from the x-session-id
 * header. The single_user flag makes `me` skip the session lookup altogether.
 */
#include "api/auth.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "domain/records/accounts.hpp"
#include "service/accounts.hpp"

namespace kestrune::api {

namespace {

// True for an empty text too, as the loop then never runs. A UTF-8 "é" (0xC3 0xA9) fails at its
// first byte, and DEL (0x7F) fails as well.
bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Answer login(Ctx& ctx) {
  const auto body = ctx.read_body<domain::LoginBody>();
  const auto result = service::accounts::login(ctx.state.pool, *ctx.state.login_throttle, *ctx.state.clock, body);
  return json_answer({{"is_admin", result.is_admin}, {"session_id", result.session_id}, {"username", body.username}});
}

Answer logout(Ctx& ctx) {
  // Whatever the delete does, the caller is logged out.
  const auto token = ctx.header("x-session-id");
  // A missing header or one with other bytes skips the delete, and the answer stays the same.
  if (token && visible_ascii_or_tab(*token)) service::accounts::logout(ctx.state.pool, *token);
  return json_answer({{"status", "logged_out"}});
}

Answer me(Ctx& ctx) {
  if (ctx.state.single_user) {
    return json_answer({{"is_admin", true}, {"single_user", true}, {"username", "kiosk"}});
  }
  const std::string user_id = require_session_user(ctx);
  const auto name = service::accounts::username_of(ctx.state.pool, user_id);
  // A user id without a name still gets an answer, with an empty username.
  return json_answer({{"is_admin", service::accounts::is_admin_or_false(ctx.state.pool, user_id)},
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
  // Reads one flag and never uses the pool, unlike the handlers above, so it can run inline.
  router.get("/api/v1/auth/mode", auth_mode, Runs::Inline);
  return router;
}

}  // namespace kestrune::api
