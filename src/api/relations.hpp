// The customer register: list (with search), create, read, replace and delete the relations
// of the request's company. Any signed-in caller may use them; nothing here is audited.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

// GET and POST /api/v1/relations; GET, PUT and DELETE /api/v1/relations/:id.
Router relations_router();

}  // namespace kestrune::api
