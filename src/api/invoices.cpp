#include "api/invoices.hpp"

#include "api/invoices_drafts.hpp"
#include "api/invoices_lifecycle.hpp"
#include "api/invoices_outputs.hpp"

namespace kestrune::api {

// Matching does not depend on the order of registration: a literal segment ("preview",
// "collect") wins over the capture ":id" at the same place.
Router invoices_router() {
  Router router;
  add_invoice_draft_routes(router);
  add_invoice_lifecycle_routes(router);
  add_invoice_output_routes(router);
  return router;
}

}  // namespace kestrune::api
