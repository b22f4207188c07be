#include "api/integration.hpp"

#include "domain/records/intake.hpp"
#include "service/integration_auth.hpp"
#include "service/integration_intake.hpp"

namespace kestrune::api {

namespace {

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
  return json_answer(
      {{"accepted", outcome.accepted}, {"business_day", outcome.business_day}, {"register", outcome.register_name}});
}

}  // namespace

Handler api_key_middleware(IntegrationHandler handler) {
  return [handler = std::move(handler)](Ctx& ctx) {
    auto company = service::integration::authenticate_api_key(ctx.state.pool, *ctx.state.clock,
                                                               ctx.header("authorization"));
    if (!company) return integration_refusal();
    return handler(ctx, IntegrationCtx{std::move(*company)});
  };
}

Router integration_router() {
  Router router;
  router.post("/api/v1/integration/relations", api_key_middleware(ingest_relation));
  router.post("/api/v1/integration/catalog", api_key_middleware(ingest_catalog_item));
  // Sales intake and sale lookup, registered here in this order when they are built:
  //   POST /api/v1/integration/sales                        ingest_sale
  //   GET  /api/v1/integration/sales/:external_ref          get_sale
  //   POST /api/v1/integration/sales/:external_ref/invoice  invoice_sale
  router.post("/api/v1/integration/pos/transactions", api_key_middleware(ingest_pos_transaction));
  // Till day close and day status, registered here in this order when they are built:
  //   POST /api/v1/integration/pos/close                    close_pos_day
  //   GET  /api/v1/integration/pos/batch                    pos_day_status
  return router;
}

}  // namespace kestrune::api
