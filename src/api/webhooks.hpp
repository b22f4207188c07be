// The administrator's webhook test: POST /api/v1/webhooks/test sends one signed "ping" to the
// company's receiver and answers {"delivered": true|false} once the attempts are over.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router webhooks_router();

}  // namespace kestrune::api
