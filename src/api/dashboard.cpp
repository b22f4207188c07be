/*
 * Answers the four dashboard figures. Each handler settles the company, asks the reports service
 * for the numbers as of the application clock, and leaves the JSON layout to a domain serializer.
 * Nothing is written or kept between requests.
 */
#include "api/dashboard.hpp"

#include "api/answer.hpp"
#include "domain/records/reports.hpp"
#include "service/reports.hpp"

namespace kestrune::api {
namespace {

Answer dashboard_summary(Ctx& ctx) {
  const std::string company = ctx.company();
  return json_answer(
      domain::serialize_dashboard_summary(service::reports::summary(ctx.state.pool, *ctx.state.clock, company)));
}

Answer revenue_series(Ctx& ctx) {
  const auto query = ctx.read_query<core::PeriodQuery>();
  // The period from the query is first turned into the one to use. That same value goes to the
  // service and into the answer, so the client sees which period the points belong to.
  const auto period = domain::series_period(query.period);
  const auto points = service::reports::revenue_series(ctx.state.pool, *ctx.state.clock,
                                                       core::resolve_company(query.company_id), period);
  return json_answer(domain::serialize_revenue_series(period, points));
}

Answer top_customers(Ctx& ctx) {
  const auto query = ctx.read_query<core::TopQuery>();
  // The ranking has its own rules for period and limit, apart from the series above. The raw query
  // values must not go to the service directly.
  const auto period = domain::top_period(query.period);
  const auto items =
      service::reports::top_customers(ctx.state.pool, *ctx.state.clock, core::resolve_company(query.company_id), period,
                                      domain::top_limit(query.limit));
  return json_answer(domain::serialize_top_customers(period, items));
}

Answer liquidity_forecast(Ctx& ctx) {
  const std::string company = ctx.company();
  return json_answer(
      domain::serialize_liquidity(service::reports::liquidity(ctx.state.pool, *ctx.state.clock, company)));
}

}  // namespace

Router dashboard_router() {
  Router router;
  router.get("/api/v1/dashboard/summary", dashboard_summary);
  router.get("/api/v1/dashboard/revenue", revenue_series);
  router.get("/api/v1/dashboard/top-customers", top_customers);
  router.get("/api/v1/dashboard/liquidity", liquidity_forecast);
  return router;
}

}  // namespace kestrune::api
