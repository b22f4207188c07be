#include "api/invoices_outputs.hpp"

#include "api/invoices_common.hpp"
#include "service/document_email.hpp"
#include "service/render.hpp"
#include "service/ubl.hpp"

namespace kestrune::api {

namespace {

Answer download_pdf(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::pdf_download(ctx.state.pool, *ctx.state.secret_key, company, id);
  return document_file_answer(file.document, std::move(file.bytes), "application/pdf", "inline", "pdf");
}

Answer download_ubl(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::ubl_download(ctx.state.pool, company, id);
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
  const std::string to = service::email_document(ctx.state.pool, *ctx.state.secret_key, company, id);
  return json_answer({{"status", "sent"}, {"to", to}});
}

}  // namespace

void add_invoice_output_routes(Router& router) {
  router.get("/api/v1/invoices/:id/pdf", download_pdf);
  router.get("/api/v1/invoices/:id/ubl", download_ubl);
  router.get("/api/v1/invoices/:id/vrel", download_vrel);
  router.post("/api/v1/invoices/:id/email", email_document_handler);
}

}  // namespace kestrune::api
