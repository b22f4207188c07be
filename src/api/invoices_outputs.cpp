/*
 * Delivers stored documents to the outside: as PDF, UBL or VREL downloads, by e-mail, or as ledger
 * bookings. The single-document handlers take the id from the path and the company from the query,
 * and the bulk handlers take both from the body. A download asks the service for the document
 * together with its content, because document_file_answer needs the document's number for the file
 * name. The secret key is handed to the services that ask for it; the UBL download works without
 * it.
 */
#include "api/invoices_outputs.hpp"

#include "api/answer.hpp"
#include "api/invoices_common.hpp"
#include "core/query.hpp"
#include "domain/records/ledger.hpp"
#include "domain/records/lifecycle.hpp"
#include "service/document_email.hpp"
#include "service/ledger.hpp"
#include "service/render.hpp"
#include "service/ubl.hpp"

namespace kestrune::api {

namespace {

Answer download_pdf(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::pdf_download(ctx.state.pool, *ctx.state.secret_key, company, id);
  // The bytes are moved, not copied, into the answer; `file.document` is a separate member and
  // stays intact for the file name. "inline" lets a browser show the PDF in place, where the two
  // downloads below use "attachment" so that it saves them.
  return document_file_answer(file.document, std::move(file.bytes), "application/pdf", "inline", "pdf");
}

Answer download_ubl(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::ubl_download(ctx.state.pool, company, id);
  // The name ends in "xml", not "ubl", to match the content type.
  return document_file_answer(file.document, std::move(file.xml), "application/xml", "attachment", "xml");
}

Answer download_vrel(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::vrel_download(ctx.state.pool, *ctx.state.secret_key, company, id);
  return document_file_answer(file.document, std::move(file.bytes), "application/vrel", "attachment", "vrel");
}

// No body is read: the message always goes to the relation's own address.
Answer email_document_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  // The service returns the address it used, and the answer repeats it so the office can see where
  // the message went.
  const std::string to = service::email_document(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock, company, id);
  return json_answer({{"status", "sent"}, {"to", to}});
}

Answer book_in_ledger_handler(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  nlohmann::json answer = domain::serialize_book_result(
      service::book_invoice_in_ledger(ctx.state.pool, *ctx.state.secret_key, company, id));
  // Added after the record is serialized, so this word would replace a "status" the record itself
  // carried.
  answer["status"] = "booked";
  return json_answer(answer);
}

// The bulk routes read no query string: the body names the company.
Answer bulk_email(Ctx& ctx) {
  const auto body = ctx.read_body<domain::BulkEmailBody>();
  // The service's result is the answer as it stands. A body without a company, or with a blank
  // one, means the company "default", not all companies.
  return json_answer(service::bulk_email(ctx.state.pool, *ctx.state.secret_key, *ctx.state.clock,
                                         core::resolve_company(body.company_id), body.ids));
}

// Takes the same steps as bulk_email, but passes no clock.
Answer bulk_book_in_ledger(Ctx& ctx) {
  const auto body = ctx.read_body<domain::BulkBookBody>();
  return json_answer(service::bulk_book_in_ledger(ctx.state.pool, *ctx.state.secret_key,
                                                  core::resolve_company(body.company_id), body.ids));
}

}  // namespace

void add_invoice_output_routes(Router& router) {
  router.get("/api/v1/invoices/:id/pdf", download_pdf);
  router.get("/api/v1/invoices/:id/ubl", download_ubl);
  router.get("/api/v1/invoices/:id/vrel", download_vrel);
  router.post("/api/v1/invoices/:id/email", email_document_handler);
  router.post("/api/v1/invoices/:id/book-in-ledger", book_in_ledger_handler);
  // The bulk paths lie beside /invoices rather than below it, so they never compete with the ":id"
  // capture.
  router.post("/api/v1/bulk/email", bulk_email);
  router.post("/api/v1/bulk/book-in-ledger", bulk_book_in_ledger);
}

}  // namespace kestrune::api
