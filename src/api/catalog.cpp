/*
 * Serves the catalog as single items over JSON and as a whole over CSV. The item handlers settle
 * the company, read the body where there is one, and let the service do the storage work; the
 * domain functions turn items into JSON or CSV records. The import hands the whole CSV text to the
 * service and answers its tally, while the export streams row by row.
 */
#include "api/catalog.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/answer.hpp"
#include "core/api_error.hpp"
#include "core/csv.hpp"
#include "core/query.hpp"
#include "domain/catalog_csv.hpp"
#include "domain/records/catalog.hpp"
#include "service/catalog.hpp"
#include "service/catalog_import.hpp"

namespace kestrune::api {

namespace {

using domain::CatalogItem;

Answer list_items(Ctx& ctx) {
  const auto query = ctx.read_query<core::SearchQuery>();
  const auto items =
      service::catalog::list_items(ctx.state.pool, core::resolve_company(query.company_id), query.search);
  auto list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(domain::serialize_catalog_item(item));
  return json_answer({{"items", std::move(list)}});
}

Answer create_item(Ctx& ctx) {
  const std::string company = ctx.company();
  auto item = ctx.read_body<CatalogItem>();
  // Must follow read_body, which fills the whole item: set earlier, the company would be lost.
  item.company_id = company;
  // The answer carries the id that the service returns, not the one read from the body.
  return status_answer(service::catalog::create_item(ctx.state.pool, item), "created");
}

Answer get_item(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  return json_answer(domain::serialize_catalog_item(service::catalog::get_item(ctx.state.pool, company, id)));
}

Answer update_item(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto item = ctx.read_body<CatalogItem>();
  item.company_id = company;
  // The path wins over the body: a PUT to /api/v1/catalog/A whose body says id "B" updates A.
  item.id = id;
  service::catalog::update_item(ctx.state.pool, item);
  return status_answer(id, "updated");
}

Answer delete_item(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  service::catalog::delete_item(ctx.state.pool, company, id);
  return status_answer(id, "deleted");
}

// Rows that succeeded stay when a later one fails.
Answer import_items(Ctx& ctx) {
  const auto query = ctx.read_query<core::CompanyQuery>();
  const auto body = ctx.read_body<domain::CatalogImportBody>();
  // Presence decides, not content: an empty `company_id` in the body still keeps the query's from
  // being used, and resolve_company gets the empty one.
  const std::string company = core::resolve_company(body.company_id ? body.company_id : query.company_id);
  const auto result = service::catalog::import_csv(ctx.state.pool, company, body.content);
  return json_answer({{"created", result.created},
                      {"errors", result.errors},
                      {"skipped", result.skipped},
                      {"updated", result.updated}});
}

Answer export_items(Ctx& ctx) {
  // The company is worked out now and stored in the lambda, which no longer needs ctx when the
  // rows are produced. The pool is held by address and must outlive the stream.
  return csv_stream(
      [pool = &ctx.state.pool, company = ctx.company()](const auto& emit) {
        core::CsvWriter writer;
        domain::write_catalog_csv_header(writer);
        // The header goes out before the first item is visited, so an empty catalog still yields a
        // file with its column names.
        emit(writer.finish());
        service::catalog::visit_items(*pool, company, [&](const domain::CatalogItem& item) {
          domain::write_catalog_csv_record(writer, item);
          // Emitting after each record keeps the export from collecting the whole catalog before
          // it sends anything.
          emit(writer.finish());
        });
      },
      "catalogus.csv");
}

}  // namespace

Router catalog_router() {
  Router router;
  router.get("/api/v1/catalog", list_items).post("/api/v1/catalog", create_item);
  router.post("/api/v1/catalog/import", import_items);
  router.get("/api/v1/catalog/export.csv", export_items);
  router.get("/api/v1/catalog/:id", get_item)
      .put("/api/v1/catalog/:id", update_item)
      .del("/api/v1/catalog/:id", delete_item);
  return router;
}

}  // namespace kestrune::api
