// Finding and testing the link to the bookkeeping application.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router ledger_router();

}  // namespace kestrune::api
