// The document routes that turn stored documents into something outside the database: the
// file downloads, the e-mail and the ledger booking, one document at a time or in bulk.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

void add_invoice_output_routes(Router& router);

}  // namespace kestrune::api
