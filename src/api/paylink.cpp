/*
 * Asks the payment service for a payment page, either for a document the office names by id and
 * company or for one a customer reaches by share token. Both handlers get the same timeout from
 * paylink_router.
 */
#include "api/paylink.hpp"

#include <string>

#include "api/answer.hpp"

namespace kestrune::api {

namespace {

// No body is read.
Answer payment_link_handler(Ctx& ctx, std::chrono::milliseconds timeout) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto link = service::payment_link_for_document(ctx.state.pool, *ctx.state.secret_key, company, id, timeout);
  return json_answer({{"provider_ref", link.provider_ref}, {"url", link.url}});
}

// The provider's id stays with the office.
Answer pay_shared_document(Ctx& ctx, std::chrono::milliseconds timeout) {
  // No company is read: the token is all the caller supplies to identify the document.
  const auto link = service::pay_shared_document(ctx.state.pool, *ctx.state.secret_key, ctx.capture("token"), timeout);
  return json_answer({{"url", link.url}});
}

}  // namespace

Router paylink_router(std::chrono::milliseconds timeout) {
  Router router;
  // The timeout is captured by value, since the handlers run long after this function has
  // returned.
  router.post("/api/v1/invoices/:id/payment-link", [timeout](Ctx& ctx) { return payment_link_handler(ctx, timeout); });
  router.post("/api/v1/public/doc/:token/pay", [timeout](Ctx& ctx) { return pay_shared_document(ctx, timeout); });
  return router;
}

}  // namespace kestrune::api
