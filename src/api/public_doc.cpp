/*
 * Lets a customer reach a document by its token. The office posts to the share route, which takes
 * the company from the query and answers a token; the other three routes pass the token from the
 * path to the service and read no company at all. view_json shapes what the service returns for
 * the customer's page.
 */
#include "api/public_doc.hpp"

#include <optional>
#include <string>

#include "api/answer.hpp"
#include "core/json_or_null.hpp"
#include "core/time.hpp"
#include "service/shares.hpp"

namespace kestrune::api {

namespace {

using nlohmann::json;

// Totals and line nets go out as text from to_string(). Fields that may be absent go through the
// or-null helpers, so their keys stay in the object whatever the value.
json view_json(const service::PublicDocumentView& view) {
  auto lines = json::array();
  for (const auto& line : view.lines) {
    lines.push_back({{"description", line.description},
                     {"is_text", line.is_text},
                     {"net", line.net.to_string()},
                     {"quantity", line.quantity},
                     {"unit_price", line.unit_price},
                     {"vat", domain::word(line.vat)}});
  }
  const auto& c = view.company;
  return {{"can_accept", view.can_accept},
          {"can_pay", view.can_pay},
          {"company",
           {{"accent", core::json_or_null(c.accent)},
            {"address", core::json_or_null(c.address)},
            {"email", core::json_or_null(c.email)},
            {"iban", core::json_or_null(c.iban)},
            {"name", c.name},
            {"postcode_city", core::json_or_null(c.postcode_city)},
            {"vat", core::json_or_null(c.vat)}}},
          {"customer", core::json_or_null(view.customer)},
          {"discount", view.discount.to_string()},
          {"discount_pct", core::json_or_null(view.discount_pct)},
          {"due_date", core::json_date_or_null(view.due_date)},
          {"gross", view.gross.to_string()},
          {"issue_date", core::format_date(view.issue_date)},
          {"kind", domain::word(view.kind)},
          {"lines", std::move(lines)},
          {"net", view.net.to_string()},
          {"number", core::json_or_null(view.number)},
          {"open", view.open.to_string()},
          {"paid", view.paid.to_string()},
          {"reference", core::json_or_null(view.reference)},
          {"status", domain::word(view.status)},
          {"vat", view.vat.to_string()}};
}

// No body is read.
Answer share_document(Ctx& ctx) {
  // A reference into ctx.captures, which stays unchanged while the handler runs.
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  return json_answer({{"token", service::share_document(ctx.state.pool, *ctx.state.clock, company, id)}});
}

Answer view_shared_document(Ctx& ctx) {
  return json_answer(view_json(service::view_shared_document(ctx.state.pool, ctx.capture("token"))));
}

// Always inline: the customer's browser shows it.
Answer shared_document_pdf(Ctx& ctx) {
  // Not const, because the bytes are moved out below; the move leaves file.document intact, so the
  // number can still be read for the file name.
  auto file = service::shared_document_pdf(ctx.state.pool, *ctx.state.secret_key, ctx.capture("token"));
  Answer answer = bytes_answer(std::move(file.bytes), "application/pdf");
  // A document numbered 2024-001 is named "2024-001.pdf"; one without a number is named
  // "document.pdf".
  answer.headers.emplace_back("Content-Disposition",
                              "inline; filename=\"" + file.document.number.value_or("document") + ".pdf\"");
  return answer;
}

// A body, if any, is not read.
Answer accept_shared_quote(Ctx& ctx) {
  // The fixed status below is reached only when this call does not throw.
  service::accept_shared_quote(ctx.state.pool, ctx.capture("token"));
  return json_answer({{"status", "accepted"}});
}

}  // namespace

// The capture names in these patterns must equal the names the handlers ask for: ctx.capture gives
// an empty string for an unknown name, not an error.
Router public_doc_router() {
  Router router;
  router.post("/api/v1/invoices/:id/share", share_document);
  router.get("/api/v1/public/doc/:token", view_shared_document);
  router.get("/api/v1/public/doc/:token/pdf", shared_document_pdf);
  router.post("/api/v1/public/doc/:token/accept", accept_shared_quote);
  return router;
}

}  // namespace kestrune::api
