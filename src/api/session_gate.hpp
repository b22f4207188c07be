// The session gate in front of every route, and the administrator guard that handlers call.
//
// The gate judges the raw request path (undecoded, case-sensitive). It lets a request through
// in single-user mode, when the path does not begin with "/api/v1", for exactly
// "/api/v1/health", "/api/v1/auth/login" and "/api/v1/auth/mode", and below
// "/api/v1/integration/" and "/api/v1/public/". Anything else needs `x-session-id` naming a
// live session; else 401 {"error_key":"error.unauthorized"}, also when the lookup fails.
// The gate hands no user on: handlers that need one ask the guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "api/router.hpp"

namespace kestrune::api {

bool session_gate_passes(const AppState& state, std::string_view raw_path, const HeaderView& headers);
// The gate's refusal.
Answer unauthorized_answer();

// The first `x-session-id` value when every byte is visible ASCII or a tab; else "".
std::string session_header(const HeaderView& headers);

// The user of the request's live session. Throws ApiError AuthFailed ("unauthorized") when
// there is none, Storage when the lookup fails.
std::string require_session_user(const Ctx& ctx);

// Administrator guard. Single-user mode: empty, nothing read. Otherwise the caller's user id
// when it is an administrator. Throws AuthFailed (no live session, 401 "error.auth_failed"),
// AccessDenied "error.forbidden" (not an administrator, or the group lookup failed) or
// Storage (the session lookup failed).
std::optional<std::string> require_admin(const Ctx& ctx);

}  // namespace kestrune::api
