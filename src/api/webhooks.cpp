#include "api/webhooks.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "service/webhooks.hpp"

namespace kestrune::api {

namespace {

// The ping is delivered inside the request: the answer reports the receiver's verdict.
Answer test_webhook(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  const bool delivered = service::send_webhook_ping(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock, company);
  return json_answer({{"delivered", delivered}});
}

}  // namespace

Router webhooks_router() {
  Router router;
  router.post("/api/v1/webhooks/test", test_webhook);
  return router;
}

}  // namespace kestrune::api
