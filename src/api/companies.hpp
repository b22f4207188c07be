// The companies: GET /api/v1/companies -> {"items":[{"id","name"},...]} (every company but
// "system", by name), and creating one (administrators only): POST /api/v1/companies {"name"} ->
// {"id":"adm-xxxxxxxx","name","status":"created"}. The company starts with the default
// dunning levels and no settings of its own (it reads company "default"'s).
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router companies_router();

}  // namespace kestrune::api
