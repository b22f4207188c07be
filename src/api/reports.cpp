/*
 * Answers report and export requests in three ways. The period reports are computed inside the
 * handler and answered as one JSON value; the open items and the two CSV exports are written by
 * callbacks; the ZIP is handed over as a file. The callbacks hold the pool's address and their own
 * copy of the company, so they depend on nothing in the request's Ctx. Their query is read while
 * the callback is being built, so a malformed one is refused before any output.
 */
#include "api/reports.hpp"

#include "api/answer.hpp"
#include "api/transport.hpp"
#include "core/json_writer.hpp"
#include "domain/records/export.hpp"
#include "domain/records/reports.hpp"
#include "service/reports.hpp"
#include "service/zip_export.hpp"

namespace kestrune::api {
namespace {

// What a period report takes from its query: the resolved company, and the bounds just as they
// were read.
struct RangeRequest {
  std::string company;
  domain::Period period;
};

// The query is not const so that its bounds can be moved into the result; the company is taken
// from a separate member, which the moves leave alone.
RangeRequest read_range(const Ctx& ctx) {
  auto query = ctx.read_query<core::RangeQuery>();
  return {core::resolve_company(query.company_id), {std::move(query.from), std::move(query.to)}};
}

// Open items and the exports accept the period members but cover everything.
std::string range_company(const Ctx& ctx) { return read_range(ctx).company; }

// Produced after the handler: the report is worked out whole (its order is known only at the
// end), then written item by item, so that a long one goes out in chunks.
Answer open_items_report(Ctx& ctx) {
  // Starts with an empty body; the producer set next supplies the text.
  Answer answer = json_text_answer(std::string());
  answer.producer = [pool = &ctx.state.pool, clock = ctx.state.clock, company = range_company(ctx)](BodyWriter& w) {
    const auto report = service::reports::open_items(*pool, *clock, company);
    w.out += "{\"items\":[";
    bool first = true;
    for (const auto& item : report.items) {
      // The comma goes before each item but the first, so no items give [] and three items give
      // two commas.
      if (!first) w.out += ',';
      first = false;
      domain::append_open_item(w.out, item);
      // Called once the item's text is complete in w.out and before the next comma is added.
      w.item_done();
    }
    w.out += "],\"total_open\":";
    // The total is written as a JSON string, not a number, and follows the items.
    core::append_json_string(w.out, report.total_open.to_string());
    w.out += '}';
  };
  return answer;
}

// The four period reports share this shape: read the range, let the service compute the whole
// report, then serialize it.
Answer revenue_report(Ctx& ctx) {
  const auto request = read_range(ctx);
  return json_answer(
      domain::serialize_revenue_report(service::reports::revenue(ctx.state.pool, request.company, request.period)));
}

Answer vat_report(Ctx& ctx) {
  const auto request = read_range(ctx);
  return json_answer(
      domain::serialize_vat_rows(service::reports::vat(ctx.state.pool, request.company, request.period)));
}

Answer icp_report(Ctx& ctx) {
  const auto request = read_range(ctx);
  return json_answer(
      domain::serialize_icp_rows(service::reports::icp(ctx.state.pool, request.company, request.period)));
}

Answer oss_report(Ctx& ctx) {
  const auto request = read_range(ctx);
  return json_answer(
      domain::serialize_oss_rows(service::reports::oss(ctx.state.pool, request.company, request.period)));
}

Answer export_invoices_csv(Ctx& ctx) {
  return csv_stream([pool = &ctx.state.pool, company = range_company(ctx)](
                        const auto& emit) { service::reports::write_invoices_csv(*pool, company, emit); },
                    "facturen.csv");
}

Answer export_relations_csv(Ctx& ctx) {
  return csv_stream([pool = &ctx.state.pool, company = range_company(ctx)](
                        const auto& emit) { service::reports::write_relations_csv(*pool, company, emit); },
                    "relaties.csv");
}

// The body names the company; no query is read.
Answer export_invoices_zip(Ctx& ctx) {
  const auto body = ctx.read_body<domain::ZipBody>();
  auto zip = service::export_invoices_zip(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock, body, client_gone);
  Answer answer;
  answer.content_type = "application/zip";
  // The answer takes over the archive here; size and file_name are separate members, so they can
  // still be read after the move.
  answer.file = std::move(zip.archive);
  answer.file_size = zip.size;
  answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + zip.file_name + "\"");
  return answer;
}

}  // namespace

// No route here asks for Runs::Inline, so these handlers run on a worker, where waiting for the
// database does not hold up the I/O thread.
Router reports_router() {
  Router router;
  router.get("/api/v1/reports/open-items", open_items_report);
  router.get("/api/v1/reports/revenue", revenue_report);
  router.get("/api/v1/reports/vat", vat_report);
  router.get("/api/v1/reports/icp", icp_report);
  router.get("/api/v1/reports/oss", oss_report);
  router.get("/api/v1/export/invoices.csv", export_invoices_csv);
  router.get("/api/v1/export/relations.csv", export_relations_csv);
  router.post("/api/v1/export/invoices.zip", export_invoices_zip);
  return router;
}

}  // namespace kestrune::api
