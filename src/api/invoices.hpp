// The document area: invoices, quotes, orders and credit notes (one record, `Invoice`), the
// two bulk routes and the document kinds. Every path lies under /api/v1, behind the session
// gate; no handler here reads the session.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router invoices_router();

}  // namespace kestrune::api
