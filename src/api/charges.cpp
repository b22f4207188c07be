#include "api/charges.hpp"

#include <string>

#include "api/answer.hpp"
#include "core/query.hpp"
#include "domain/records/catalog.hpp"
#include "service/charges.hpp"

namespace kestrune::api {

namespace {

using domain::Charge;

Answer list_charges(Ctx& ctx) {
  const std::string company = ctx.company();
  auto list = nlohmann::json::array();
  for (const auto& charge : service::charges::list(ctx.state.pool, company))
    list.push_back(domain::serialize_charge(charge));
  return json_answer({{"items", std::move(list)}});
}

// A client never chooses the id of a new charge.
Answer create_charge(Ctx& ctx) {
  const std::string company = ctx.company();
  auto charge = ctx.read_body<Charge>();
  charge.company_id = company;
  charge.id.clear();
  return status_answer(service::charges::save(ctx.state.pool, charge), "created");
}

// The path id is written as given, also when no charge has it yet; a blank one draws a new id.
Answer update_charge(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto charge = ctx.read_body<Charge>();
  charge.company_id = company;
  charge.id = id;
  service::charges::save(ctx.state.pool, charge);
  return status_answer(id, "updated");
}

// Catalog items keep their links to the removed id.
Answer delete_charge(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  service::charges::remove(ctx.state.pool, company, id);
  return status_answer(id, "deleted");
}

}  // namespace

Router charges_router() {
  Router router;
  router.get("/api/v1/charges", list_charges).post("/api/v1/charges", create_charge);
  router.put("/api/v1/charges/:id", update_charge).del("/api/v1/charges/:id", delete_charge);
  return router;
}

}  // namespace kestrune::api
