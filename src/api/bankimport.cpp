#include "api/bankimport.hpp"

#include <string>

#include "api/answer.hpp"
#include "core/json_or_null.hpp"
#include "core/json_writer.hpp"
#include "core/query.hpp"
#include "domain/records/bank.hpp"
#include "service/bank_import.hpp"

namespace kestrune::api {

namespace {

using nlohmann::json;

json candidate_json(const payments::MatchSuggestion& c) {
  return {{"invoice_id", c.invoice_id}, {"number", c.number}, {"score", c.score}, {"reasons", c.reasons}};
}

json entry_json(const service::ListedBankEntry& item) {
  const auto& e = item.entry;
  auto candidates = json::array();
  for (const auto& c : item.candidates) candidates.push_back(candidate_json(c));
  return {{"id", e.id},
          {"booked_on", e.booked_on},
          {"amount", e.amount},
          {"currency", e.currency},
          {"counterparty_name", core::json_or_null(e.counterparty_name)},
          {"counterparty_iban", core::json_or_null(e.counterparty_iban)},
          {"description", e.description},
          {"structured_ref", core::json_or_null(e.structured_ref)},
          {"status", e.status},
          {"matched_invoice_id", core::json_or_null(e.matched_invoice_id)},
          {"candidates", std::move(candidates)}};
}

Answer import_bank_statement(Ctx& ctx) {
  const auto body = ctx.read_body<domain::BankImportBody>();
  const auto result = service::import_bank_statement(ctx.state.pool, core::resolve_company(body.company_id), body);
  return json_answer({{"status", "imported"},
                      {"statement_id", result.statement_id},
                      {"account_iban", core::json_or_null(result.account_iban)},
                      {"imported", result.imported},
                      {"skipped", result.skipped}});
}

// Without `status` the entries awaiting a decision; an empty one lists every state.
Answer list_bank_entries(Ctx& ctx) {
  const auto query = ctx.read_query<core::StatusQuery>();
  return items_stream(
      [pool = &ctx.state.pool, clock = ctx.state.clock, company = core::resolve_company(query.company_id),
       status = query.status.value_or("unmatched")](const auto& emit) {
        service::visit_bank_entries(*pool, *clock, company, status, emit);
      },
      [](std::string& out, const service::ListedBankEntry& item) { core::append_json_text(out, entry_json(item)); });
}

Answer list_open_invoices(Ctx& ctx) {
  auto items = json::array();
  for (const auto& open : service::list_open_invoices(ctx.state.pool, ctx.company())) {
    items.push_back({{"invoice_id", open.invoice_id},
                     {"number", open.number},
                     {"relation_name", core::json_or_null(open.relation_name)},
                     {"outstanding", open.outstanding.to_string()}});
  }
  return json_answer({{"items", std::move(items)}});
}

Answer confirm_bank_entry(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::ConfirmBody>();
  const auto booked =
      service::confirm_bank_entry(service_env(ctx.state), core::resolve_company(body.company_id), id, body.invoice_id);
  return json_answer({{"invoice_id", booked.invoice_id},
                      {"invoice_status", domain::word(booked.amounts.status)},
                      {"open", booked.amounts.open.to_string()},
                      {"paid", booked.amounts.paid.to_string()},
                      {"status", "booked"}});
}

Answer ignore_bank_entry(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const auto body = ctx.read_body<domain::CompanyBody>();
  service::ignore_bank_entry(ctx.state.pool, core::resolve_company(body.company_id), id);
  return json_answer({{"status", "ignored"}});
}

}  // namespace

Router bankimport_router() {
  Router router;
  router.post("/api/v1/bankimport", import_bank_statement);
  router.get("/api/v1/bankimport/entries", list_bank_entries);
  router.get("/api/v1/bankimport/open-invoices", list_open_invoices);
  router.post("/api/v1/bankimport/entries/:id/confirm", confirm_bank_entry);
  router.post("/api/v1/bankimport/entries/:id/ignore", ignore_bank_entry);
  return router;
}

}  // namespace kestrune::api
