/*
 * Joins one POST route to the service layer: the invoice id comes from the path, the company from
 * the query, and the service's result goes back as JSON.
 */
#include "api/peppol.hpp"

#include "api/answer.hpp"
#include "service/ubl.hpp"

namespace kestrune::api {

namespace {

// No body is read.
Answer send_peppol(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  return json_answer(service::send_peppol(service_env(ctx.state), company, id));
}

}  // namespace

Router peppol_router() {
  Router router;
  router.post("/api/v1/invoices/:id/peppol", send_peppol);
  return router;
}

}  // namespace kestrune::api
