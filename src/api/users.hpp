// User accounts, for administrators only (every handler starts with require_admin):
//   GET    /api/v1/users                -> {"items":[{"active","email","id","is_admin","username"}]}
//   POST   /api/v1/users                {"username","password","email"?,"is_admin"?} -> {"id","status":"created"}
//   PUT    /api/v1/users/:id            {"email"?,"is_admin"?,"active"?} -> {"status":"updated"}
//   DELETE /api/v1/users/:id            -> {"status":"deleted"}
//   POST   /api/v1/users/:id/password   {"password"} -> {"status":"password_reset"}
// Two rules keep the installation from locking itself out: nobody demotes, deactivates or
// deletes their own account, and no administrator is demoted, deactivated or deleted while
// fewer than two active administrators exist.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router users_router();

}  // namespace kestrune::api
