// The whole REST interface in one router. Every area adds its routes by merging its own
// module router at its place in build_router(); the session gate applies to all of them.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

// Throws std::logic_error when two areas register the same method and path.
Router build_router();

}  // namespace kestrune::api
