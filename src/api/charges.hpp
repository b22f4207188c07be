// The charge routes under /api/v1/charges: list, create, update and delete. A create always
// draws a new "CHG-" id; an update writes the charge of its path id whether or not it exists
// yet. All work in the company of the query's `company_id`.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router charges_router();

}  // namespace kestrune::api
