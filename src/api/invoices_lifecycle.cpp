/*
 * Acts on stored documents: gives them a number, derives new documents from them, and records what
 * was paid. The handlers settle the company, the document and the parameters, then make one
 * service call that does the work. The routes that derive a document answer the new document's id,
 * and the two payment routes answer the paid and open amounts through amounts_answer. Collecting
 * and recording a payment may take the company from the body, so they resolve it after both query
 * and body are read.
 */
#include "api/invoices_lifecycle.hpp"

#include <string>

#include "api/answer.hpp"
#include "api/invoices_common.hpp"
#include "core/api_error.hpp"
#include "core/query.hpp"
#include "core/time.hpp"
#include "domain/derived_documents.hpp"
#include "domain/enums.hpp"
#include "domain/records/lifecycle.hpp"
#include "service/derived_documents.hpp"
#include "service/finalize.hpp"
#include "service/payments.hpp"

namespace kestrune::api {

namespace {

// `status` says what the request did and is chosen by the handler, not read from the document: a
// payment that leaves part of the amount open still answers "recorded".
Answer amounts_answer(const service::PaidAmounts& amounts, std::string_view status) {
  return json_answer({{"open", amounts.open.to_string()}, {"paid", amounts.paid.to_string()}, {"status", status}});
}

Answer finalize_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  // The number is the result of this call, so the client learns it here without loading the
  // document again.
  const std::string number = service::finalize_document(service_env(ctx.state), company, id);
  return json_answer({{"id", id}, {"number", number}, {"status", "finalized"}});
}

Answer convert_document(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto query = ctx.read_query<core::ToQuery>();
  const std::string company = core::resolve_company(query.company_id);
  // The target kind is settled before the service is called, and the same value is used for the
  // conversion and for the "kind" in the answer.
  const auto kind = domain::conversion_target(query.to);
  const std::string new_id = service::convert_document(ctx.state.pool, company, id, kind);
  // "id" is the new document's id, not the one in the path; a client that wants to go on with the
  // result has to switch to it.
  return json_answer({{"id", new_id}, {"kind", domain::word(kind)}, {"status", "converted"}});
}

Answer bill_deposit(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto query = ctx.read_query<core::DepositQuery>();
  const std::string company = core::resolve_company(query.company_id);
  // The percentage is handed on as the query reader gave it. The id answered is that of the
  // deposit document, while the path's id names the document it is drawn from.
  return status_answer(service::bill_deposit(ctx.state.pool, *ctx.state.clock, company, id, query.pct), "created");
}

Answer collect_documents(Ctx& ctx) {
  const auto query = ctx.read_query<core::CompanyQuery>();
  const auto body = ctx.read_body<domain::CollectBody>();
  // With `?company_id=acme` and "other" in the body the company is "acme"; without the query key
  // it is "other". That is why this cannot run until the body is read, unlike in the handlers that
  // use ctx.company().
  const std::string company = query_else_body_company(query.company_id, body.company_id);
  // Several source ids go in and one new document's id comes out, so the answer has the same form
  // as for a single created record.
  return status_answer(service::collect_documents(ctx.state.pool, *ctx.state.clock, company, body.source_ids,
                                                  body.issue_date, body.due_date),
                       "created");
}

Answer record_payment_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto query = ctx.read_query<core::CompanyQuery>();
  const auto body = ctx.read_body<domain::PaymentBody>();
  const std::string company = query_else_body_company(query.company_id, body.company_id);
  // Today's date is taken from the state's clock and passed as an argument, apart from what the
  // body says.
  const auto amounts = service::record_payment(service_env(ctx.state), company, id, body, ctx.state.clock->today());
  return amounts_answer(amounts, "recorded");
}

Answer mark_paid(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  // No body is read, so the client cannot state an amount; the answer reports the paid and open
  // amounts the service arrived at.
  const auto amounts = service::mark_paid(service_env(ctx.state), company, id, ctx.state.clock->today());
  return amounts_answer(amounts, "paid");
}

}  // namespace

void add_invoice_lifecycle_routes(Router& router) {
  // The source documents are named in the body, so this path has no id capture.
  router.post("/api/v1/invoices/collect", collect_documents);
  router.post("/api/v1/invoices/:id/finalize", finalize_handler);
  router.post("/api/v1/invoices/:id/convert", convert_document);
  router.post("/api/v1/invoices/:id/deposit", bill_deposit);
  router.post("/api/v1/invoices/:id/payments", record_payment_handler);
  router.post("/api/v1/invoices/:id/mark-paid", mark_paid);
}

}  // namespace kestrune::api
