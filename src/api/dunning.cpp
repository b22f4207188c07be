/*
 * Handles the dunning setup of a company, its levels and texts, and the reminders for single
 * invoices. Preview, letter and send all accept a level from the request and pass it on unchanged,
 * leaving the choice to the service. Only the send delivers a reminder through a channel; the
 * letter route returns the PDF. Lists are built in memory through the domain serializers, and
 * failures leave the handlers as exceptions.
 */
#include "api/dunning.hpp"

#include <cstdint>
#include <string>

#include "api/answer.hpp"
#include "core/query.hpp"
#include "core/rejection.hpp"
#include "domain/records/dunning.hpp"
#include "service/dunning.hpp"
#include "service/reminders.hpp"

namespace kestrune::api {

namespace {

// A path capture read as a signed 64-bit integer ("+7" and "-2" too); anything else is
// refused before the handler's work, as an unreadable path.
std::int64_t capture_i64(const Ctx& ctx, const char* name) {
  // The parser needs somewhere to put its own message, but the refusal below has its own wording.
  std::string message;
  const std::string& text = ctx.capture(name);
  const auto value = core::parse_query_i64(text, message);
  // For the capture "abc" the client gets status 400 and the text: Invalid URL: Cannot parse `abc`
  // to a `i64`.
  if (!value) throw core::Rejection(400, "Invalid URL: Cannot parse `" + text + "` to a `i64`");
  return *value;
}

Answer list_levels(Ctx& ctx) {
  auto items = nlohmann::json::array();
  for (const auto& level : service::load_dunning_levels(ctx.state.pool, ctx.company())) {
    items.push_back(domain::serialize_dunning_level(level));
  }
  return json_answer({{"items", std::move(items)}});
}

// The body's company_id is overwritten by the query's company.
Answer save_level(Ctx& ctx) {
  const std::string company = ctx.company();
  auto level = ctx.read_body<domain::DunningLevel>();
  level.company_id = company;
  // The id in the answer is the one the service returns, so a client should take it from there
  // rather than from what it sent.
  const std::string id = service::save_dunning_level(ctx.state.pool, level);
  return status_answer(id, "saved");
}

Answer remove_level(Ctx& ctx) {
  service::delete_dunning_level(ctx.state.pool, ctx.company(), ctx.capture("id"));
  return json_answer({{"status", "deleted"}});
}

Answer list_texts(Ctx& ctx) {
  auto items = nlohmann::json::array();
  for (const auto& text : service::list_dunning_texts(ctx.state.pool, ctx.company())) {
    items.push_back(domain::serialize_dunning_text(text));
  }
  return json_answer({{"items", std::move(items)}});
}

Answer save_text(Ctx& ctx) {
  const std::string company = ctx.company();
  auto text = ctx.read_body<domain::DunningText>();
  // Set after the body is read, so the text is stored under the query's company whatever the body
  // says.
  text.company_id = company;
  service::save_dunning_text(ctx.state.pool, text);
  return json_answer({{"status", "saved"}});
}

// The level-wide text is addressed with the segment "*".
Answer remove_text(Ctx& ctx) {
  const std::int64_t ordinal = capture_i64(ctx, "ordinal");
  service::delete_dunning_text(ctx.state.pool, ctx.company(), ordinal, ctx.capture("segment"));
  return json_answer({{"status", "deleted"}});
}

Answer list_overdue(Ctx& ctx) {
  auto items = nlohmann::json::array();
  for (const auto& row : service::list_overdue(ctx.state.pool, *ctx.state.clock, ctx.company())) {
    items.push_back(domain::serialize_overdue_invoice(row));
  }
  return json_answer({{"items", std::move(items)}});
}

Answer preview(Ctx& ctx) {
  // The level stays as the query gave it, absent included. The letter route passes it the same
  // way, so both can be asked for the same level.
  const auto query = ctx.read_query<core::LevelQuery>();
  const auto decision = service::build_dunning_context(
      ctx.state.pool, *ctx.state.clock, core::resolve_company(query.company_id), ctx.capture("id"), query.level);
  return json_answer(domain::serialize_dunning_preview(decision));
}

// The company comes from the body; no query is read.
Answer send_dunning(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::SendBody>();
  const auto sent = service::send_reminder(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock,
                                           core::resolve_company(body.company_id), id, body.channel, body.level);
  // Channel and level are read from the result, not from the request, so they tell what was used.
  // "printable" follows from that channel: "post" gives true, any other value false.
  return json_answer(
      {{"channel", sent.channel}, {"level", sent.level}, {"printable", sent.channel == "post"}, {"status", "sent"}});
}

Answer download_dunning_pdf(Ctx& ctx) {
  const auto query = ctx.read_query<core::LevelQuery>();
  // Not const, because the PDF bytes are moved out below; a const letter would be copied instead.
  auto letter =
      service::dunning_letter_download(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock,
                                       core::resolve_company(query.company_id), ctx.capture("id"), query.level);
  Answer answer = bytes_answer(std::move(letter.pdf), "application/pdf");
  // "inline" asks the browser to show the letter rather than save it. Number 2024-0012 gives the
  // file name aanmaning-2024-0012.pdf. Moving the PDF left the number untouched, so it can still
  // be read here.
  answer.headers.emplace_back("Content-Disposition", "inline; filename=\"aanmaning-" + letter.number + ".pdf\"");
  return answer;
}

}  // namespace

Router dunning_router() {
  Router router;
  router.get("/api/v1/dunning/levels", list_levels);
  router.post("/api/v1/dunning/levels", save_level);
  router.del("/api/v1/dunning/levels/:id", remove_level);
  router.get("/api/v1/dunning/texts", list_texts);
  router.put("/api/v1/dunning/texts", save_text);
  router.del("/api/v1/dunning/texts/:ordinal/:segment", remove_text);
  router.get("/api/v1/dunning/overdue", list_overdue);
  // These three paths lie under /invoices but belong to this router. Their :id is an invoice,
  // while the one under /levels is a level. No other area may register the same method and path,
  // or building the full router throws.
  router.post("/api/v1/invoices/:id/dunning", send_dunning);
  router.get("/api/v1/invoices/:id/dunning/preview", preview);
  router.get("/api/v1/invoices/:id/dunning/pdf", download_dunning_pdf);
  return router;
}

}  // namespace kestrune::api
