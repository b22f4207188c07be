/*
 * Puts the integrations service and the sync service behind administrator-only routes. Each
 * handler first reads the company or body it needs, then checks the administrator, and only then
 * calls a service, so a refused caller causes no work there. The secret key is passed on for
 * create, update and test, the sync gets the whole service environment, and the listing routes
 * work without either. Failures travel as exceptions, so each fixed status word means the call
 * returned normally.
 */
#include "api/connectors.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "core/json_or_null.hpp"
#include "domain/records/connectors.hpp"
#include "service/connector_sync.hpp"
#include "service/integrations.hpp"

namespace kestrune::api {
namespace {

namespace integrations = service::integrations;

// Takes no company and no query: the catalogue is the same for everyone.
Answer list_connectors(Ctx& ctx) {
  require_admin(ctx);
  return json_answer({{"items", integrations::catalog()}});
}

Answer list_integrations(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  auto items = nlohmann::json::array();
  for (const auto& integration : integrations::list(ctx.state.pool, company)) {
    // The list and the detail route both go through view(), so an integration has the same shape
    // in either answer, and a change there reaches both.
    items.push_back(integrations::view(integration));
  }
  return json_answer({{"items", std::move(items)}});
}

Answer show_integration(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  return json_answer(integrations::view(integrations::get(ctx.state.pool, company, ctx.capture("id"))));
}

// The company comes from the body alone.
Answer create_integration(Ctx& ctx) {
  const auto body = ctx.read_body<domain::SaveBody>();
  require_admin(ctx);
  // Create takes the clock as well as the key; update below takes the key only.
  const std::string id = integrations::create(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock, body);
  return status_answer(id, "created");
}

Answer update_integration(Ctx& ctx) {
  const auto body = ctx.read_body<domain::SaveBody>();
  require_admin(ctx);
  const std::string& id = ctx.capture("id");
  // No company is passed beside the body, so the body is the service's only source for it here.
  // The id comes from the path.
  integrations::update(ctx.state.pool, *ctx.state.secret_key, id, body);
  return status_answer(id, "updated");
}

Answer delete_integration(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  integrations::remove(ctx.state.pool, company, ctx.capture("id"));
  return json_answer({{"status", "deleted"}});
}

Answer test_integration(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  // The result is all in whether the call returns: a failed test has to throw, or the answer below
  // would still say "ok".
  integrations::test(ctx.state.pool, *ctx.state.secret_key, company, ctx.capture("id"));
  return json_answer({{"status", "ok"}});
}

Answer sync_integration(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  // Runs within the request: the answer waits for the outcome, and its counts and note describe
  // this one run.
  const auto outcome = service::sync_integration(service_env(ctx.state), company, ctx.capture("id"));
  return json_answer(
      {{"note", outcome.note}, {"processed", outcome.processed}, {"skipped", outcome.skipped}, {"status", "synced"}});
}

Answer list_integration_runs(Ctx& ctx) {
  const std::string company = ctx.company();
  require_admin(ctx);
  auto items = nlohmann::json::array();
  for (const auto& run : service::list_runs(ctx.state.pool, company, ctx.capture("id"))) {
    // A run without a note keeps the member, with null as its value, so every row has the same
    // names.
    items.push_back({{"finished_at", run.finished_at},
                     {"note", core::json_or_null(run.note)},
                     {"processed", run.processed},
                     {"skipped", run.skipped},
                     {"started_at", run.started_at},
                     {"status", run.status}});
  }
  return json_answer({{"items", std::move(items)}});
}

}  // namespace

Router connectors_router() {
  Router router;
  router.get("/api/v1/integrations", list_integrations);
  router.post("/api/v1/integrations", create_integration);
  // Overlaps with the :id route below for GET. The literal segment wins, so an integration with
  // the id "catalog" could not be shown by path.
  router.get("/api/v1/integrations/catalog", list_connectors);
  router.get("/api/v1/integrations/:id", show_integration);
  router.put("/api/v1/integrations/:id", update_integration);
  router.del("/api/v1/integrations/:id", delete_integration);
  router.post("/api/v1/integrations/:id/test", test_integration);
  router.post("/api/v1/integrations/:id/sync", sync_integration);
  router.get("/api/v1/integrations/:id/runs", list_integration_runs);
  return router;
}

}  // namespace kestrune::api
