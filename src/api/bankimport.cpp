/*
 * Maps bank-import requests onto service calls and the results onto JSON. An upload brings entries
 * in, the entry list shows them with candidate invoices, and a confirm or an ignore then settles
 * one entry by its id. The handlers share no state of their own and catch no exceptions: a failure
 * while reading the request or inside the service ends the handler, so a fixed success status is
 * answered only after the service call has returned. Entry rows are streamed as text, while the
 * other answers are built as JSON values first.
 */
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

// Written member by member, names in byte order as every answer lists them: a long list
// goes out without a JSON value a row.
void append_candidate(std::string& out, const payments::MatchSuggestion& c) {
  // Each literal carries the punctuation around its name: the first opens the object, the later
  // ones begin with a comma. Moving a line or making one conditional breaks the JSON unless the
  // literals change with it.
  core::append_json_member(out, "{\"invoice_id\":", c.invoice_id);
  core::append_json_member(out, ",\"number\":", c.number);
  out += ",\"reasons\":[";
  for (std::size_t i = 0; i < c.reasons.size(); ++i) {
    // The comma goes before every element but the first: two reasons give ["a","b"], and none
    // gives [].
    if (i > 0) out += ',';
    core::append_json_string(out, c.reasons[i]);
  }
  out += "],\"score\":";
  out += std::to_string(c.score);
  out += '}';
}

// Writes one entry as a complete object, with its candidates nested as an array. It is the row
// writer handed to items_stream, so it adds nothing before or after the object. Members that can
// be absent go through the nullable variant and keep their name in the row.
void append_entry(std::string& out, const service::ListedBankEntry& item) {
  const auto& e = item.entry;
  core::append_json_member(out, "{\"amount\":", e.amount);
  core::append_json_member(out, ",\"booked_on\":", e.booked_on);
  out += ",\"candidates\":[";
  for (std::size_t i = 0; i < item.candidates.size(); ++i) {
    if (i > 0) out += ',';
    append_candidate(out, item.candidates[i]);
  }
  out += ']';
  core::append_json_nullable_member(out, ",\"counterparty_iban\":", e.counterparty_iban);
  core::append_json_nullable_member(out, ",\"counterparty_name\":", e.counterparty_name);
  core::append_json_member(out, ",\"currency\":", e.currency);
  core::append_json_member(out, ",\"description\":", e.description);
  core::append_json_member(out, ",\"id\":", e.id);
  core::append_json_nullable_member(out, ",\"matched_invoice_id\":", e.matched_invoice_id);
  core::append_json_member(out, ",\"status\":", e.status);
  core::append_json_nullable_member(out, ",\"structured_ref\":", e.structured_ref);
  out += '}';
}

Answer import_bank_statement(Ctx& ctx) {
  const auto body = ctx.read_body<domain::BankImportBody>();
  const auto result = service::import_bank_statement(ctx.state.pool, core::resolve_company(body.company_id), body);
  // The order of the pairs here is free: nlohmann::json keeps object keys sorted.
  return json_answer({{"status", "imported"},
                      {"statement_id", result.statement_id},
                      {"account_iban", core::json_or_null(result.account_iban)},
                      {"imported", result.imported},
                      {"skipped", result.skipped}});
}

// Without `status` the entries awaiting a decision; an empty one lists every state.
Answer list_bank_entries(Ctx& ctx) {
  const auto query = ctx.read_query<core::StatusQuery>();
  // The lambda holds its own company and status and uses neither ctx nor query, so it does not
  // depend on those locals when it runs. The pool is held by address only and must outlive the
  // stream.
  return items_stream([pool = &ctx.state.pool, clock = ctx.state.clock,
                       company = core::resolve_company(query.company_id), status = query.status.value_or("unmatched")](
                          const auto& emit) { service::visit_bank_entries(*pool, *clock, company, status, emit); },
                      append_entry);
}

Answer list_open_invoices(Ctx& ctx) {
  auto items = json::array();
  for (const auto& open : service::list_open_invoices(ctx.state.pool, ctx.company())) {
    // The outstanding amount goes out as text, not as a JSON number, which keeps its exact
    // decimals.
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
  // Two statuses with different subjects: "invoice_status", "open" and "paid" come from the
  // amounts the booking returned, while "status" is the fixed outcome for the entry.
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
  // The name after the colon has to match the one the handler passes to ctx.capture().
  router.post("/api/v1/bankimport/entries/:id/confirm", confirm_bank_entry);
  router.post("/api/v1/bankimport/entries/:id/ignore", ignore_bank_entry);
  return router;
}

}  // namespace kestrune::api
