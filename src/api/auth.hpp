// Logging in and out, the current user and the mode (routes under /api/v1/auth).
//   POST /api/v1/auth/login   {"username","password"} -> {"is_admin","session_id","username"}
//   POST /api/v1/auth/logout  ends the session of x-session-id -> {"status":"logged_out"}
//   GET  /api/v1/auth/me      {"is_admin","single_user","username"}
//   GET  /api/v1/auth/mode    {"single_user"}
// Login and mode are public; the session gate guards the other two.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router auth_router();

}  // namespace kestrune::api
