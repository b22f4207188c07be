/*
 * Puts the recurring invoice templates and their run behind HTTP. Each handler resolves the
 * company from the query, makes one service call and wraps the outcome as JSON; none of them
 * catches, so a throw leaves the handler before an answer exists.
 */
#include "api/recurring.hpp"

#include <string>

#include "api/answer.hpp"
#include "core/json_or_null.hpp"
#include "domain/records/recurring.hpp"
#include "service/recurring.hpp"

namespace kestrune::api {

namespace {

Answer list_templates(Ctx& ctx) {
  auto items = nlohmann::json::array();
  for (const auto& t : service::list_recurring_templates(ctx.state.pool, *ctx.state.clock, ctx.company())) {
    items.push_back(domain::serialize_recurring_template(t));
  }
  return json_answer({{"items", std::move(items)}});
}

Answer get_template(Ctx& ctx) {
  return json_answer(domain::serialize_recurring_template(
      service::get_recurring_template(ctx.state.pool, *ctx.state.clock, ctx.company(), ctx.capture("id"))));
}

Answer save_template(Ctx& ctx) {
  const std::string company = ctx.company();
  // Not const: the company is set from the query before the save, so the body cannot choose where
  // the template is stored.
  auto recurring = ctx.read_body<domain::RecurringTemplate>();
  recurring.company_id = company;
  const std::string id = service::save_recurring_template(ctx.state.pool, recurring);
  return status_answer(id, "saved");
}

Answer delete_template(Ctx& ctx) {
  service::delete_recurring_template(ctx.state.pool, ctx.company(), ctx.capture("id"));
  return json_answer({{"status", "deleted"}});
}

// `generated` is the number of runs returned and so equals the length of `items`: two runs give 2
// and two entries, none gives 0 and an empty array.
Answer run_recurring(Ctx& ctx) {
  const auto runs = service::run_due_recurring(service_env(ctx.state), ctx.company());
  auto items = nlohmann::json::array();
  for (const auto& run : runs) {
    items.push_back({{"invoice_id", run.invoice_id},
                     {"number", core::json_or_null(run.number)},
                     {"sent", run.sent},
                     {"template_id", run.template_id},
                     {"title", run.title}});
  }
  return json_answer({{"generated", runs.size()}, {"items", std::move(items)}, {"status", "ok"}});
}

}  // namespace

Router recurring_router() {
  Router router;
  router.get("/api/v1/recurring", list_templates);
  router.post("/api/v1/recurring", save_template);
  // The literal `run` wins over `:id` before the method is looked at, so GET /api/v1/recurring/run
  // is answered 405 and does not reach get_template with the id "run".
  router.post("/api/v1/recurring/run", run_recurring);
  router.get("/api/v1/recurring/:id", get_template);
  router.del("/api/v1/recurring/:id", delete_template);
  return router;
}

}  // namespace kestrune::api
