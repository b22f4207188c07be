/*
 * Answers a direct-debit request with an XML download: query and body are both read first, then
 * the company is settled between them and the service builds the file.
 */
#include "api/sepa.hpp"

#include "api/answer.hpp"
#include "api/invoices_common.hpp"
#include "domain/records/bank.hpp"
#include "service/sepa.hpp"

namespace kestrune::api {

namespace {

Answer sepa_direct_debit_handler(Ctx& ctx) {
  const auto query = ctx.read_query<core::CompanyQuery>();
  const auto body = ctx.read_body<domain::DdBody>();
  // The query's company is passed as read, not through ctx.company(), which would turn an absent
  // one into "default" and hide the body's.
  const std::string company = query_else_body_company(query.company_id, body.company_id);
  auto file = service::export_sepa_direct_debit(ctx.state.pool, *ctx.state.clock, company, body);
  Answer answer = bytes_answer(std::move(file.xml), "application/xml; charset=utf-8");
  answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file.file_name + "\"");
  return answer;
}

}  // namespace

Router sepa_router() {
  Router router;
  router.post("/api/v1/sepa/direct-debit", sepa_direct_debit_handler);
  return router;
}

}  // namespace kestrune::api
