// The route the frame holds itself: GET /api/v1/health (no session, no database).
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

// {"status":"ok","uptime_secs":N,"version":"0.2.1"}; N is 0 while the clock reads earlier
// than the start.
Answer health(Ctx& ctx);

}  // namespace kestrune::api
