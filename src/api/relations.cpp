#include "api/relations.hpp"

#include "api/answer.hpp"
#include "core/api_error.hpp"
#include "domain/records/relation.hpp"
#include "service/relations.hpp"

namespace kestrune::api {
namespace {

using domain::Relation;

Answer list_relations(Ctx& ctx) {
  const auto query = ctx.read_query<core::SearchQuery>();
  const auto* pool = &ctx.state.pool;
  return items_stream([pool, company = core::resolve_company(query.company_id), search = query.search](
                          const auto& emit) { service::relations::visit(*pool, company, search, emit); },
                      [](std::string& out, const Relation& relation) { core::append_json(out, relation); });
}

// The company comes from the query alone: the body's `company_id` is overwritten.
Answer create_relation(Ctx& ctx) {
  const std::string company = ctx.company();
  auto relation = ctx.read_body<Relation>();
  relation.company_id = company;
  const std::string id = service::relations::create(ctx.state.pool, relation);
  return status_answer(id, "created");
}

Answer get_relation(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto relation = service::relations::get(ctx.state.pool, company, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);
  return json_answer(domain::serialize_relation(*relation));
}

// A whole replacement: members left out of the body are written with their absent values.
Answer update_relation(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto relation = ctx.read_body<Relation>();
  relation.company_id = company;
  relation.id = id;
  service::relations::update(ctx.state.pool, relation);
  return status_answer(id, "updated");
}

// Documents and templates that name the relation keep its id; a missing one is no error.
Answer delete_relation(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  service::relations::remove(ctx.state.pool, company, id);
  return status_answer(id, "deleted");
}

}  // namespace

Router relations_router() {
  Router router;
  router.get("/api/v1/relations", list_relations);
  router.post("/api/v1/relations", create_relation);
  router.get("/api/v1/relations/:id", get_relation);
  router.put("/api/v1/relations/:id", update_relation);
  router.del("/api/v1/relations/:id", delete_relation);
  return router;
}

}  // namespace kestrune::api
