#include "api/invoices_outputs.hpp"

#include "api/invoices_common.hpp"
#include "service/ubl.hpp"

namespace kestrune::api {

namespace {

Answer download_ubl(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  auto file = service::ubl_download(ctx.state.pool, company, id);
  return document_file_answer(file.document, std::move(file.xml), "application/xml", "attachment", "xml");
}

}  // namespace

void add_invoice_output_routes(Router& router) {
  router.get("/api/v1/invoices/:id/ubl", download_ubl);
}

}  // namespace kestrune::api
