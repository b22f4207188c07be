/*
 * Turns calls from shops and tills into calls of the integration service, and the results into
 * JSON. integration_router wraps its handlers in api_key_middleware, which resolves the key to a
 * company and passes it on as an IntegrationCtx; the handlers take their company from there. A
 * handler that needs a body or query parses it before it calls the service, so malformed input is
 * refused before anything is stored. The sale routes share summary_json as their answer, and the
 * relation and catalog routes share intake_answer.
 */
#include "api/integration.hpp"

#include "api/answer.hpp"
#include "core/json_or_null.hpp"
#include "core/queries.hpp"
#include "domain/records/intake.hpp"
#include "service/integration_auth.hpp"
#include "service/integration_intake.hpp"
#include "service/integration_sales.hpp"
#include "service/pos_day.hpp"

namespace kestrune::api {

namespace {

// The text is fixed, so a refusal does not tell the caller why the key was not accepted.
Answer integration_refusal() {
  Answer a;
  a.status = 401;
  a.content_type = "application/json";
  a.body = R"({"error_key":"error.integration.unauthorized"})";
  return a;
}

nlohmann::json intake_answer(const service::integration::IntakeOutcome& outcome) {
  return {{"created", outcome.created}, {"external_ref", outcome.external_ref}, {"id", outcome.id}};
}

// The sale summary; nlohmann's objects keep their members sorted by name.
nlohmann::json summary_json(const service::SaleSummary& s) {
  // Amounts go out as text, not as JSON numbers, so a client's floating point cannot round them. A
  // sale without a number keeps the member "number", with null as its value.
  return {{"external_ref", s.external_ref},   {"id", s.id},
          {"kind", domain::word(s.kind)},     {"number", core::json_or_null(s.number)},
          {"open", s.open.to_string()},       {"paid", s.paid.to_string()},
          {"status", domain::word(s.status)}, {"total", s.total.to_string()}};
}

Answer ingest_relation(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::RelationBody>();
  return json_answer(intake_answer(
      service::integration::ingest_relation(ctx.state.pool, *ctx.state.clock, integration.company_id, body)));
}

Answer ingest_catalog_item(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::CatalogBody>();
  return json_answer(intake_answer(
      service::integration::ingest_catalog_item(ctx.state.pool, *ctx.state.clock, integration.company_id, body)));
}

Answer ingest_pos_transaction(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::PosTxBody>();
  const auto outcome =
      service::integration::ingest_pos_transaction(ctx.state.pool, *ctx.state.clock, integration.company_id, body);
  // The C++ member is `register_name`, since `register` is a reserved word there; clients see
  // "register".
  return json_answer(
      {{"accepted", outcome.accepted}, {"business_day", outcome.business_day}, {"register", outcome.register_name}});
}

Answer ingest_sale(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::SaleBody>();
  return json_answer(
      summary_json(service::integration::ingest_sale(service_env(ctx.state), integration.company_id, body)));
}

Answer get_sale(Ctx& ctx, const IntegrationCtx& integration) {
  // The path carries the shop's own reference, not the sale's id, and the lookup gets it together
  // with the key's company.
  return json_answer(summary_json(
      service::integration::get_sale(ctx.state.pool, integration.company_id, ctx.capture("external_ref"))));
}

Answer invoice_sale(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::InvoiceOrderBody>();
  return json_answer(summary_json(service::integration::invoice_sale(service_env(ctx.state), integration.company_id,
                                                                     ctx.capture("external_ref"), body)));
}

Answer close_pos_day(Ctx& ctx, const IntegrationCtx& integration) {
  const auto body = ctx.read_body<domain::PosCloseBody>();
  return json_answer(
      summary_json(service::integration::close_pos_day(service_env(ctx.state), integration.company_id, body)));
}

Answer pos_day_status(Ctx& ctx, const IntegrationCtx& integration) {
  const auto query = ctx.read_query<core::PosDayQuery>();
  const auto status =
      service::integration::pos_day_status(ctx.state.pool, *ctx.state.clock, integration.company_id, query);
  nlohmann::json answer;
  // The answer has two shapes: a closed day gives the whole sale summary, an open one the count
  // and total so far. A client has to look at "closed" first, because "total" is there only for a
  // closed day and "open_total" only for an open one.
  if (status.closed) {
    answer = summary_json(*status.closed);
    answer["closed"] = true;
  } else {
    answer = {{"closed", false}, {"open_count", status.open_count}, {"open_total", status.open_total.to_string()}};
  }
  // Set after the branch because both branches assign the whole value; members added earlier would
  // be lost.
  answer["business_day"] = status.business_day;
  answer["register"] = status.register_name;
  return json_answer(answer);
}

}  // namespace

// The handler is moved into the returned closure, which therefore owns it for as long as the route
// exists.
Handler api_key_middleware(IntegrationHandler handler) {
  return [handler = std::move(handler)](Ctx& ctx) {
    // The header is passed on as found, present or not, so judging a missing key is left to the
    // service as well. This call has to come before the handler, which is what reads the body.
    auto company =
        service::integration::authenticate_api_key(ctx.state.pool, *ctx.state.clock, ctx.header("authorization"));
    if (!company) return integration_refusal();
    // The IntegrationCtx is a temporary that lives until the handler returns; a handler must not
    // keep a reference to it in something that outlives the call, such as a streamed answer.
    return handler(ctx, IntegrationCtx{std::move(*company)});
  };
}

Router integration_router() {
  Router router;
  // The handlers here take a second parameter that only the middleware supplies, so none of them
  // can be registered as a plain Handler without the key check.
  router.post("/api/v1/integration/relations", api_key_middleware(ingest_relation));
  router.post("/api/v1/integration/catalog", api_key_middleware(ingest_catalog_item));
  router.post("/api/v1/integration/sales", api_key_middleware(ingest_sale));
  router.get("/api/v1/integration/sales/:external_ref", api_key_middleware(get_sale));
  router.post("/api/v1/integration/sales/:external_ref/invoice", api_key_middleware(invoice_sale));
  router.post("/api/v1/integration/pos/transactions", api_key_middleware(ingest_pos_transaction));
  router.post("/api/v1/integration/pos/close", api_key_middleware(close_pos_day));
  router.get("/api/v1/integration/pos/batch", api_key_middleware(pos_day_status));
  return router;
}

}  // namespace kestrune::api
