// The dashboard area: the start page's figures under /api/v1/dashboard (summary, revenue
// series, top customers, liquidity forecast), each for the query's `company_id` and today's
// date of the application clock. Behind the session gate; no handler reads the session.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router dashboard_router();

}  // namespace kestrune::api
