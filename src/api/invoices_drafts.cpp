#include "api/invoices_drafts.hpp"

#include <optional>
#include <string>

#include "api/invoices_common.hpp"
#include "core/api_error.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "domain/records/document.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "storage/invoice_store.hpp"
#include "storage/ledger_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::api {

namespace {

using domain::DocKind;
using domain::Invoice;
using domain::InvoiceStatus;

// The list's kind filter: nothing for an absent or blank value; the exact words quote,
// order and credit_note; any other text, misspelt or capitalised words too, means invoices.
std::optional<DocKind> parse_kind_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto word = core::trim_white_space(*text);
  if (word.empty()) return std::nullopt;
  if (word == "quote") return DocKind::quote;
  if (word == "order") return DocKind::order;
  if (word == "credit_note") return DocKind::credit_note;
  return DocKind::invoice;
}

Answer list_documents_handler(Ctx& ctx) {
  const auto query = ctx.read_query<core::InvoiceListQuery>();
  const auto documents = service::list_documents(ctx.state.pool, core::resolve_company(query.company_id),
                                                 parse_kind_filter(query.kind), parse_status_filter(query.status));
  return items_answer(documents, append_document_with_totals);
}

Answer create_document_handler(Ctx& ctx) {
  const std::string company = ctx.company();
  auto document = ctx.read_body<Invoice>();
  document.company_id = company;
  // The switch is judged before the content, so a disabled kind is refused as such.
  if (!kind_enabled(ctx.state.pool, company, document.kind)) {
    throw core::ApiError::validation("error.invoice.kind_disabled");
  }
  return status_answer(service::create_document(ctx.state.pool, document), "created");
}

Answer preview_totals(Ctx& ctx) {
  const auto body = ctx.read_body<domain::PreviewBody>();
  const auto totals =
      domain::compute_totals(body.lines, body.prices_include_vat, body.discount_pct, body.oss_country);
  return json_answer({{"totals", domain::serialize_totals(totals)}});
}

Answer doc_kinds(Ctx& ctx) {
  const std::string company = ctx.company();
  const bool quotes = kind_enabled(ctx.state.pool, company, DocKind::quote);
  const bool orders = kind_enabled(ctx.state.pool, company, DocKind::order);
  return json_answer({{"orders", orders}, {"quotes", quotes}});
}

nlohmann::json payment_json(const storage::Payment& payment) {
  return {{"amount", payment.amount},
          {"id", payment.id},
          {"method", payment.method},
          {"paid_on", payment.paid_on},
          {"reference", payment.reference ? nlohmann::json(*payment.reference) : nlohmann::json(nullptr)}};
}

Answer get_document_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  // One snapshot, so that the payments listed are the ones summed.
  auto tx = ctx.state.pool.read();
  const auto document = storage::get_invoice(tx, company, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);

  auto answer = document_with_totals(*document);
  if (const auto booking = storage::find_ledger_booking(tx, company, id)) {
    answer["ledger"] = {{"booking_ref", booking->booking_ref}, {"document_number", booking->document_number}};
  }
  const core::Decimal paid = storage::sum_payments(tx, company, id);
  core::Decimal gross;
  try {
    gross = domain::document_totals(*document).gross;
  } catch (const core::ApiError&) {
    // Totals that cannot be computed count as 0 owed; the detail is still answered.
  }
  auto payments = nlohmann::json::array();
  for (const auto& payment : storage::list_payments(tx, company, id)) payments.push_back(payment_json(payment));

  answer["paid"] = paid.to_string();
  answer["open"] = (gross - paid).to_string();
  answer["payments"] = std::move(payments);
  return json_answer(answer);
}

// The draft check and the write share one write transaction: a finalize that commits in
// between would otherwise be overwritten, its number lost and the document a draft again.
Answer update_draft(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto document = ctx.read_body<Invoice>();
  document.company_id = company;
  document.id = id;

  auto tx = ctx.state.pool.write();
  const auto stored = storage::get_invoice(tx, company, id);
  if (!stored) throw core::ApiError::not_found("Invoice", id);
  if (stored->status != InvoiceStatus::draft) throw core::ApiError::validation("error.invoice.not_draft");
  domain::validate_document(document);
  document.status = InvoiceStatus::draft;
  document.number = stored->number;
  storage::update_invoice(tx, document);
  tx.commit();
  return status_answer(id, "updated");
}

// As for the update: checked and removed in one write transaction.
Answer delete_draft(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();

  auto tx = ctx.state.pool.write();
  const auto stored = storage::get_invoice(tx, company, id);
  if (!stored) throw core::ApiError::not_found("Invoice", id);
  if (stored->status != InvoiceStatus::draft) throw core::ApiError::validation("error.invoice.not_draft");
  storage::delete_invoice(tx, company, id);
  tx.commit();
  return status_answer(id, "deleted");
}

}  // namespace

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
