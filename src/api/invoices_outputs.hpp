// The document routes that turn one stored document into something outside the database:
// the file downloads, the e-mail and the ledger booking.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

void add_invoice_output_routes(Router& router);

}  // namespace kestrune::api
