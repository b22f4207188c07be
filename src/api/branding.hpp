// The settings interface under /api/v1/branding: the company's name and branding settings
// (GET, PUT), and its logo and terms (GET, POST, DELETE on /logo and /terms). The company
// comes from the query; PUT takes the body's `company_id` only when the query has none.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router branding_router();

}  // namespace kestrune::api
