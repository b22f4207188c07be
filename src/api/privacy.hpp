// Data-protection routes on one relation (any signed-in caller) and the audit-log listing
// (administrators only).
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

// GET /api/v1/relations/:id/gdpr-export, POST /api/v1/relations/:id/anonymize and
// GET /api/v1/audit.
Router privacy_router();

}  // namespace kestrune::api
