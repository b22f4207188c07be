/*
 * Answers a VAT check for one relation: the handler passes the context's company and the captured
 * id to the service and turns the result into JSON.
 */
#include "api/vat_check.hpp"

#include <string>

#include "api/answer.hpp"
#include "core/json_or_null.hpp"
#include "service/vat_check.hpp"

namespace kestrune::api {
namespace {

// No request body is read.
Answer check_vat(Ctx& ctx, std::chrono::milliseconds timeout) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto result = service::check_relation_vat(ctx.state.pool, company, id, timeout);
  return json_answer({{"address", core::json_or_null(result.address)},
                      {"country", result.country},
                      {"name", core::json_or_null(result.name)},
                      {"number", result.number},
                      {"valid", result.valid}});
}

}  // namespace

Router vat_check_router(std::chrono::milliseconds timeout) {
  Router router;
  // The lambda adapts check_vat to a handler with one argument and holds its own copy of timeout,
  // because the route is called after vat_check_router has returned.
  router.post("/api/v1/relations/:id/check-vat", [timeout](Ctx& ctx) { return check_vat(ctx, timeout); });
  return router;
}

}  // namespace kestrune::api
