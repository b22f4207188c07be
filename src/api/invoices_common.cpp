/*
 * Settles which company a request means, reads the list's status filter, and builds the answers
 * that show a document with its totals or as a file. The totals come in two forms, a JSON value
 * for the detail view and text appended to a buffer for the streamed list; both go through
 * shown_totals, so they agree on when totals are null.
 */
#include "api/invoices_common.hpp"

#include "api/answer.hpp"
#include "core/api_error.hpp"
#include "core/query.hpp"
#include "core/text.hpp"
#include "domain/records/document.hpp"
#include "domain/totals.hpp"

namespace kestrune::api {

using domain::InvoiceStatus;

std::string query_else_body_company(const std::optional<std::string>& query_company_id,
                                    const std::optional<std::string>& body_company_id) {
  // The test is for presence, not content: `?company_id=` with "acme" in the body passes on the
  // empty text and gives "default", not "acme".
  return core::resolve_company(query_company_id ? query_company_id : body_company_id);
}

std::optional<InvoiceStatus> parse_status_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto status = domain::from_word<InvoiceStatus>(core::trim_white_space(*text));
  if (!status) return std::nullopt;
  // These three are valid statuses but no list filters, so "accepted" lists the same documents as
  // no filter at all.
  switch (*status) {
    case InvoiceStatus::accepted:
    case InvoiceStatus::rejected:
    case InvoiceStatus::expired: return std::nullopt;
    default: return status;
  }
}

namespace {

// A document whose lines break a rule is still shown; it just has no totals.
std::optional<domain::Totals> shown_totals(const domain::Invoice& document) {
  // Only an ApiError is taken as a broken rule; any other exception passes through to the caller.
  try {
    return domain::document_totals(document);
  } catch (const core::ApiError&) {
    return std::nullopt;
  }
}

}  // namespace

nlohmann::json document_with_totals(const domain::Invoice& document) {
  const auto totals = shown_totals(document);
  return {{"invoice", domain::serialize_invoice(document)},
          {"totals", totals ? domain::serialize_totals(*totals) : nlohmann::json(nullptr)}};
}

// The members are written in name order, as nlohmann's sorted objects print them; keep that order
// if a member is added.
void append_document_with_totals(std::string& out, const domain::Invoice& document) {
  out += "{\"invoice\":";
  core::append_json(out, document);
  out += ",\"totals\":";
  core::append_json(out, shown_totals(document));
  out += '}';
}

Answer document_file_answer(const domain::Invoice& document, std::string body, std::string content_type,
                            std::string_view disposition, std::string_view extension) {
  Answer answer = bytes_answer(std::move(body), std::move(content_type));
  // Number "2024-001" with extension "pdf" gives factuur-2024-001.pdf; without a number it is
  // factuur-concept.pdf.
  const std::string name = "factuur-" + document.number.value_or("concept") + "." + std::string(extension);
  answer.headers.emplace_back("Content-Disposition", std::string(disposition) + "; filename=\"" + name + "\"");
  return answer;
}

}  // namespace kestrune::api
