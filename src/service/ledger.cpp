/*
 * Links invoices to Tavrosen over HTTP: booking loads the invoice, checks it, resolves the URL and
 * token from the company's settings, builds the JSON body, posts it, reads the answer and only
 * then stores the reference. The connection test uses the same settings and header code but needs
 * no invoice. Bulk booking repeats the single booking per id and turns refusals into result
 * entries. Failures of the link leave as validation errors with a fixed key, while the technical
 * reason goes to the log.
 */
#include "service/ledger.hpp"

#include "core/api_error.hpp"
#include "core/json_or_null.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/http_client.hpp"
#include "deliver/vrel.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "service/manifest.hpp"
#include "service/relations.hpp"
#include "service/settings.hpp"
#include "storage/ledger_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

using nlohmann::ordered_json;

// The most of a refused answer's body that reaches the log. The cut counts bytes and can split a
// UTF-8 character, so the slice passes through utf8_lossy before it is logged.
constexpr std::size_t kLoggedBodyBytes = 512;

std::shared_ptr<spdlog::logger> ledger_log() { return core::log_target(core::kLedgerLog); }

struct LedgerAccess {
  std::string base;
  std::string token;  // trimmed
};

// The configured Tavrosen, or "error.ledger.unreachable" when none is.
LedgerAccess ledger_access(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id) {
  std::string base = service::read_setting_checked(pool, company_id, "ledger_url", "");
  if (core::trim_white_space(base).empty()) throw core::ApiError::validation("error.ledger.unreachable");
  // The request paths begin with a slash, so a base still ending in one would give
  // "//api/v1/health".
  base = std::string(core::strip_trailing_slashes(base));
  const std::string token = service::read_credential_setting(pool, key, company_id, "ledger_api_token");
  return {std::move(base), std::string(core::trim_white_space(token))};
}

// An empty token gives no header at all instead of a bare "Bearer ". The token is already trimmed,
// so one made of white space counts as empty here too.
std::vector<deliver::HttpHeader> bearer(const LedgerAccess& access) {
  if (access.token.empty()) return {};
  return {{"Authorization", "Bearer " + access.token}};
}

// Blank text counts as missing and becomes null, but text with any content is passed on untrimmed:
// "  " gives null, " Gent" keeps its leading space.
ordered_json text_or_null(const std::optional<std::string>& text) {
  if (!text || core::trim_white_space(*text).empty()) return nullptr;
  return *text;
}
ordered_json text_or_null(const std::string& text) { return text_or_null(std::optional<std::string>(text)); }

// Both branches give the same six members, so the shape of the request does not depend on the
// relation being found. Without one, the relation id stored on the invoice stands in as the name
// and the rest is null.
ordered_json customer(const std::optional<domain::Relation>& relation, const std::string& relation_id) {
  if (!relation) {
    return {{"external_id", nullptr}, {"name", relation_id}, {"vat_number", nullptr},
            {"address", nullptr},     {"email", nullptr},    {"country", nullptr}};
  }
  ordered_json address = {{"line1", text_or_null(relation->street)},
                          {"line2", nullptr},
                          {"postal_code", text_or_null(relation->postal_code)},
                          {"city", text_or_null(relation->city)}};
  return {{"external_id", relation->id},
          {"name", relation->name},
          {"vat_number", text_or_null(relation->tax_ident)},
          {"address", std::move(address)},
          {"email", text_or_null(relation->email)},
          {"country", text_or_null(relation->country)}};
}

// The error key a refused id of the bulk booking gets: only validation keys pass through.
std::string bulk_book_key(const core::ApiError& e) {
  // A missing invoice or a storage failure is not of the validation kind, so its entry reads
  // "error.internal".
  return e.kind() == core::ApiError::Kind::Validation ? e.error_key() : "error.internal";
}

}  // namespace

// Reads the manifest directory at each call, so a Tavrosen that registers later is found without a
// restart. The "version" answered is the application's own version, not its contract version.
nlohmann::json detect_ledger() {
  const auto manifest = find_app_manifest("tavrosen");
  if (!manifest) return {{"found", false}};
  return {{"base_url", manifest->base_url}, {"found", true}, {"version", manifest->app_version}};
}

// Success is the one early return inside the try. A bad status and a transport error both fall
// through to the single throw at the end, so the log line is what tells them apart.
void test_ledger(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id) {
  const LedgerAccess access = ledger_access(pool, key, company_id);
  deliver::HttpRequest request;
  request.url = access.base + "/api/v1/health";
  request.headers = bearer(access);
  request.read_body = false;
  try {
    const deliver::HttpResponse response = deliver::fetch(request);
    if (response.status >= 200 && response.status <= 299) return;
    deliver::log_failed_call("Tavrosen-test", request.url, "status " + std::to_string(response.status));
  } catch (const deliver::HttpError& e) {
    deliver::log_failed_call("Tavrosen-test", request.url, e.what());
  }
  throw core::ApiError::validation("error.ledger.unreachable");
}

// The totals are computed from the invoice at this moment, and the amounts go out as decimal text,
// which spares them rounding as JSON floating-point numbers. An unknown relation does not stop the
// body from being built.
ordered_json ledger_booking_body(const storage::Pool& pool, const std::string& company_id,
                                 const domain::Invoice& invoice) {
  const auto relation = relations::get(pool, company_id, invoice.relation_id);
  const domain::Totals totals = domain::document_totals(invoice);
  ordered_json lines = ordered_json::array();
  for (const domain::InvoiceLine& line : invoice.lines) {
    lines.push_back({{"description", line.description},
                     {"quantity", line.quantity},
                     {"unit", core::json_or_null<ordered_json>(line.unit)},
                     {"unit_price", line.unit_price},
                     {"vat", domain::word(line.vat)},
                     {"revenue_hint", nullptr}});
  }
  // ordered_json keeps the members as listed here, where plain nlohmann::json would sort them by
  // name. The empty-string fallback for the number matters only to direct callers: booking refuses
  // an invoice without a number before it gets here.
  return {{"contract", "1.0"},
          {"source", "kestrune"},
          {"external_id", invoice.id},
          {"invoice_number", invoice.number.value_or("")},
          {"issue_date", core::format_date(invoice.issue_date)},
          {"due_date", core::json_date_or_null<ordered_json>(invoice.due_date)},
          {"currency", invoice.currency},
          {"customer", customer(relation, invoice.relation_id)},
          {"lines", std::move(lines)},
          {"totals",
           {{"net", totals.net.to_string()}, {"vat", totals.vat.to_string()}, {"gross", totals.gross.to_string()}}},
          {"notes", core::json_or_null<ordered_json>(invoice.notes)},
          {"reference", core::json_or_null<ordered_json>(invoice.reference)}};
}

// The checks run from the invoice to the settings: kind, then number, then the configured URL. A
// draft is therefore reported as not finalized even when no Tavrosen is configured, and nothing is
// sent until all three have passed.
domain::BookResult book_invoice_in_ledger(const storage::Pool& pool, const core::SecretKey& key,
                                          const std::string& company_id, const std::string& invoice_id) {
  const domain::Invoice invoice = require_document(pool, company_id, invoice_id);
  if (invoice.kind != domain::DocKind::invoice) throw core::ApiError::validation("error.invoice.ubl_only_invoice");
  if (!invoice.number) throw core::ApiError::validation("error.ledger.not_finalized");
  const LedgerAccess access = ledger_access(pool, key, company_id);
  const ordered_json body = ledger_booking_body(pool, company_id, invoice);

  deliver::HttpRequest request;
  request.method = "POST";
  request.url = access.base + "/api/v1/sales-invoices/book";
  request.headers = bearer(access);
  request.headers.push_back({"Content-Type", "application/json"});
  // Compact output. The replace handler swaps invalid UTF-8 in a stored text for the replacement
  // character; the default handler would throw out of dump() instead.
  request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  deliver::HttpResponse response;
  try {
    response = deliver::fetch(request);
  } catch (const deliver::HttpError& e) {
    ledger_log()->warn("Tavrosen onbereikbaar ({}): {}", deliver::redact_url_for_log(request.url), e.what());
    throw core::ApiError::validation("error.ledger.unreachable");
  }
  if (response.status < 200 || response.status > 299) {
    ledger_log()->warn("Tavrosen /sales-invoices/book gaf {}: {}", deliver::status_line_text(response.status),
                       core::utf8_lossy(std::string_view(response.body).substr(0, kLoggedBodyBytes)));
    throw core::ApiError::validation("error.ledger.failed");
  }
  domain::BookResult result;
  try {
    // A 2xx status alone is not enough: an answer that does not read as a booking result ends with
    // the same key as a refusal, before any row is written.
    result = domain::read_book_result(response.body);
  } catch (const core::JsonFault& fault) {
    ledger_log()->warn("Tavrosen /sales-invoices/book gaf geen boekingsresultaat: {}", fault.what());
    throw core::ApiError::validation("error.ledger.failed");
  }
  // The write transaction opens only after the answer has been read, so a slow Tavrosen does not
  // keep it open.
  auto tx = pool.write();
  storage::upsert_ledger_booking(tx, company_id, invoice.id, {result.booking_ref, result.document_number});
  tx.commit();
  return result;
}

// Each id is a complete booking with its own commit, so a later refusal does not undo earlier
// ones. For three ids of which the second is a draft, the answer has booked 2, failed 1, total 3,
// and the second entry carries "error.ledger.not_finalized". An id given twice is sent twice and
// counted twice.
nlohmann::json bulk_book_in_ledger(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                   const std::vector<std::string>& ids) {
  nlohmann::json results = nlohmann::json::array();
  int booked = 0;
  int failed = 0;
  for (const std::string& id : ids) {
    try {
      const domain::BookResult result = book_invoice_in_ledger(pool, key, company_id, id);
      ++booked;
      results.push_back({{"already_booked", result.already_booked},
                         {"document_number", result.document_number},
                         {"id", id},
                         {"status", "booked"}});
    } catch (const core::ApiError& e) {
      ++failed;
      results.push_back({{"error_key", bulk_book_key(e)}, {"id", id}, {"status", "error"}});
    }
  }
  return {{"booked", booked}, {"failed", failed}, {"results", std::move(results)}, {"total", ids.size()}};
}

}  // namespace kestrune::service
