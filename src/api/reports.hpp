// The report area: the period and status reports under /api/v1/reports and the exports under
// /api/v1/export. Every route takes `company_id` from the query; the period reports also take
// `from` and `to`. Behind the session gate; no handler reads the session.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router reports_router();

}  // namespace kestrune::api
