// The document routes that act on documents already made: finalizing, converting, deposits,
// collecting and payments. The outputs and the bulk actions are in api/invoices_outputs.hpp.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

void add_invoice_lifecycle_routes(Router& router);

}  // namespace kestrune::api
