/*
 * Lists companies and creates them; the service does the storage work and the handlers only shape
 * the answers.
 */
#include "api/companies.hpp"

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "domain/records/accounts.hpp"
#include "service/companies.hpp"

namespace kestrune::api {

namespace {

Answer list_companies(Ctx& ctx) {
  auto items = nlohmann::json::array();
  for (const auto& c : service::companies::list(ctx.state.pool)) items.push_back({{"id", c.id}, {"name", c.name}});
  return json_answer({{"items", items}});
}

Answer create_company(Ctx& ctx) {
  const auto body = ctx.read_body<domain::CompanyCreateBody>();
  // Stands after the body is read, so an unreadable body is refused before the role is looked at,
  // and before create(), so a refusal leaves nothing stored.
  require_admin(ctx);
  const auto company = service::companies::create(ctx.state.pool, body.name);
  return json_answer({{"id", company.id}, {"name", company.name}, {"status", "created"}});
}

}  // namespace

Router companies_router() {
  Router router;
  router.get("/api/v1/companies", list_companies);
  router.post("/api/v1/companies", create_company);
  return router;
}

}  // namespace kestrune::api
