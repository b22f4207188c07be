/*
 * Serves the list, the detail view, the totals preview and the editing of drafts, with the stored
 * work done by the document service. Handlers that take a document from the body overwrite its
 * company with the one from the query before passing it on, and an update overwrites the id as
 * well, so the URL decides which record is touched. The list is streamed through a visitor, while
 * the other routes build their JSON in one piece.
 */
#include "api/invoices_drafts.hpp"

#include <optional>
#include <string>

#include "api/answer.hpp"
#include "api/invoices_common.hpp"
#include "core/api_error.hpp"
#include "core/json_or_null.hpp"
#include "core/text.hpp"
#include "domain/records/document.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"

namespace kestrune::api {

namespace {

using domain::DocKind;
using domain::Invoice;

// The list's kind filter: nothing for an absent or blank value; the exact words quote,
// order and credit_note; any other text, misspelt or capitalised words too, means invoices.
std::optional<DocKind> parse_kind_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto word = core::trim_white_space(*text);
  // Blank has to be caught before the last return: otherwise a value of spaces would list invoices
  // alone instead of all kinds.
  if (word.empty()) return std::nullopt;
  if (word == "quote") return DocKind::quote;
  if (word == "order") return DocKind::order;
  if (word == "credit_note") return DocKind::credit_note;
  return DocKind::invoice;
}

Answer list_documents_handler(Ctx& ctx) {
  const auto query = ctx.read_query<core::InvoiceListQuery>();
  const auto* pool = &ctx.state.pool;
  // The closure owns the company and both filters, because `query` ends with this function and the
  // closure may be run later. The pool is held by pointer and so must outlive the answer.
  // visit_documents hands documents to `emit` one by one, and append_document_with_totals writes
  // the text of each.
  return items_stream([pool, company = core::resolve_company(query.company_id), kind = parse_kind_filter(query.kind),
                       status = parse_status_filter(query.status)](
                          const auto& emit) { service::visit_documents(*pool, company, kind, status, emit); },
                      append_document_with_totals);
}

Answer create_document_handler(Ctx& ctx) {
  const std::string company = ctx.company();
  auto document = ctx.read_body<Invoice>();
  // Whatever company the body names is replaced, so a body cannot place a draft in a company other
  // than the query's.
  document.company_id = company;
  return status_answer(service::create_draft(ctx.state.pool, document), "created");
}

Answer preview_totals(Ctx& ctx) {
  const auto body = ctx.read_body<domain::PreviewBody>();
  // Works on the lines and settings in the body alone, which is why no company is read and a
  // document need not exist yet.
  const auto totals = domain::compute_totals(body.lines, body.prices_include_vat, body.discount_pct, body.oss_country);
  return json_answer({{"totals", domain::serialize_totals(totals)}});
}

Answer doc_kinds(Ctx& ctx) {
  const auto kinds = service::enabled_kinds(ctx.state.pool, ctx.company());
  return json_answer({{"orders", kinds.orders}, {"quotes", kinds.quotes}});
}

// A payment without a reference still has the member "reference", as null, so a client can rely on
// all five names.
nlohmann::json payment_json(const domain::Payment& payment) {
  return {{"amount", payment.amount},
          {"id", payment.id},
          {"method", payment.method},
          {"paid_on", payment.paid_on},
          {"reference", core::json_or_null(payment.reference)}};
}

// `id` refers to the capture held by the request, not to a copy.
Answer get_document_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto detail = service::document_detail(ctx.state.pool, company, id);
  auto answer = document_with_totals(detail.document);
  // "ledger" is left out when there is no booking, unlike "totals", which stays as null. A client
  // has to test for the member itself.
  if (detail.ledger) {
    answer["ledger"] = {{"booking_ref", detail.ledger->booking_ref},
                        {"document_number", detail.ledger->document_number}};
  }
  // Made an array explicitly: a default JSON value is null, so a document without payments would
  // otherwise answer null instead of [].
  auto payments = nlohmann::json::array();
  for (const auto& payment : detail.payments) payments.push_back(payment_json(payment));
  answer["paid"] = detail.paid.to_string();
  answer["open"] = detail.open.to_string();
  answer["payments"] = std::move(payments);
  return json_answer(answer);
}

Answer update_draft(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto document = ctx.read_body<Invoice>();
  document.company_id = company;
  // The path's id replaces the body's. Without this line a PUT to one draft could change another
  // one named in the body, while the answer would still report the path's id.
  document.id = id;
  service::update_draft(ctx.state.pool, document);
  return status_answer(id, "updated");
}

Answer delete_draft(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  service::delete_draft(ctx.state.pool, ctx.company(), id);
  return status_answer(id, "deleted");
}

}  // namespace

// The preview is a POST although it stores nothing, since its lines travel in the body.
void add_invoice_draft_routes(Router& router) {
  router.get("/api/v1/invoices", list_documents_handler);
  router.post("/api/v1/invoices", create_document_handler);
  router.post("/api/v1/invoices/preview", preview_totals);
  router.get("/api/v1/invoices/:id", get_document_handler);
  router.put("/api/v1/invoices/:id", update_draft);
  router.del("/api/v1/invoices/:id", delete_draft);
  router.get("/api/v1/doc-kinds", doc_kinds);
}

}  // namespace kestrune::api
