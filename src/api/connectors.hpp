// The administrator's integrations under /api/v1/integrations: the provider catalogue, the
// company's integrations (list, detail, create, update, delete) and the connection test.
// Every route requires an administrator (single-user mode passes).
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router connectors_router();

}  // namespace kestrune::api
