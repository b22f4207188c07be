// The document routes that act on documents already made: finalizing, converting, deposits,
// collecting, payments, the outputs and the bulk actions.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

void add_invoice_lifecycle_routes(Router& router);

}  // namespace kestrune::api
