/*
 * Looks for the bookkeeping application and tries a company's link to it; detection takes no
 * company, the test does.
 */
#include "api/ledger.hpp"

#include "api/answer.hpp"
#include "service/ledger.hpp"

namespace kestrune::api {

namespace {

Answer detect_ledger(Ctx&) { return json_answer(service::detect_ledger()); }

Answer test_ledger(Ctx& ctx) {
  const std::string company = ctx.company();
  // Returns nothing to inspect: a failure has to leave as an exception, which skips the "ok"
  // answer below.
  service::test_ledger(ctx.state.pool, *ctx.state.secret_key, company);
  return json_answer({{"ok", true}});
}

}  // namespace

Router ledger_router() {
  Router router;
  router.get("/api/v1/ledger/detect", detect_ledger);
  router.get("/api/v1/ledger/test", test_ledger);
  return router;
}

}  // namespace kestrune::api
