// The bank-import routes under /api/v1/bankimport: uploading a statement, the entries by state
// with their match candidates, the open invoices, and confirming or ignoring one entry. The
// import, confirm and ignore take the company from the body, the two lists from the query.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router bankimport_router();

}  // namespace kestrune::api
