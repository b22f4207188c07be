#include "api/invoices_lifecycle.hpp"

namespace kestrune::api {

void add_invoice_lifecycle_routes(Router&) {}

}  // namespace kestrune::api
