#include "api/companies.hpp"

#include "api/session_gate.hpp"
#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/records/accounts.hpp"
#include "storage/company_creation.hpp"

namespace kestrune::api {

namespace {

Answer create_company(Ctx& ctx) {
  const auto body = ctx.read_body<domain::CompanyCreateBody>();
  require_admin(ctx);
  const std::string name(core::trim_white_space(body.name));
  if (name.empty()) throw core::ApiError::validation("error.company.name_required");
  auto tx = ctx.state.pool.write();
  const std::string id = storage::create_company(tx, name);
  tx.commit();
  return json_answer({{"id", id}, {"name", name}, {"status", "created"}});
}

}  // namespace

Router companies_router() {
  Router router;
  router.post("/api/v1/companies", create_company);
  return router;
}

}  // namespace kestrune::api
