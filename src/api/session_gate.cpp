/*
 * Decides from the raw path and the x-session-id header whether a request may go on to its
 * handler, and offers handlers the guards that name the caller. Gate and guards each look the
 * session up themselves. The gate turns every failure into a plain false, while the guards throw
 * an error for the handler's caller to answer.
 */
#include "api/session_gate.hpp"

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "service/accounts.hpp"

namespace kestrune::api {

namespace {

bool usable_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

bool public_path(std::string_view path) {
  // The first three match whole, so "/api/v1/health/" is not public; the prefixes end in a slash,
  // so "/api/v1/publicity" is not either.
  return path == "/api/v1/health" || path == "/api/v1/auth/login" || path == "/api/v1/auth/mode" ||
         path.starts_with("/api/v1/integration/") || path.starts_with("/api/v1/public/");
}

}  // namespace

std::string session_header(const HeaderView& headers) {
  auto value = headers.find("x-session-id");
  if (!value) return {};
  for (unsigned char c : *value) {
    if (!usable_byte(c)) return {};
  }
  return std::string(*value);
}

bool session_gate_passes(const AppState& state, std::string_view raw_path, const HeaderView& headers) {
  if (state.single_user) return true;
  if (!raw_path.starts_with("/api/v1")) return true;
  if (public_path(raw_path)) return true;
  std::string token = session_header(headers);
  // A missing header and one with an unusable byte both arrive here as empty, refused without a
  // database read.
  if (token.empty()) return false;
  try {
    return service::accounts::session_user(state.pool, *state.clock, token).has_value();
  } catch (const std::exception& e) {
    // Refused like a session that is not live; the cause is the database's, so it is logged.
    core::log_target(core::kMainLog)->error("session check failed: {}", e.what());
    return false;
  }
}

Answer unauthorized_answer() {
  Answer a;
  a.status = 401;
  a.content_type = "application/json";
  a.body = R"({"error_key":"error.unauthorized"})";
  return a;
}

std::string require_session_user(const Ctx& ctx) {
  auto user = service::accounts::session_user(ctx.state.pool, *ctx.state.clock, session_header(ctx.headers));
  if (!user) throw core::ApiError::auth_failed("unauthorized");
  return *user;
}

// Empty means single-user mode, not a refusal; refusals are thrown.
std::optional<std::string> require_admin(const Ctx& ctx) {
  if (ctx.state.single_user) return std::nullopt;
  std::string user = require_session_user(ctx);
  if (!service::accounts::is_admin_or_false(ctx.state.pool, user))
    throw core::ApiError::access_denied("error.forbidden");
  return user;
}

}  // namespace kestrune::api
