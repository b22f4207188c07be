// Steps that the document routes share: each route's company and the answers that carry
// totals. The kind switches (kind_enabled), loading a document or answering 404
// (require_document), and loading one that must carry its number (load_finalized_document)
// are in service/documents.hpp, since services need them too. A handler reads
// its request in a fixed order, each step refusing before the next is read: the path
// capture (the router), the query (Ctx::read_query, Ctx::company), then the body
// (Ctx::read_body).
//
// Company of a route (always trimmed; absent or blank is "default"):
//   query           Ctx::company(): the query's `company_id` (an `Invoice` body's member never
//                   chooses)
//   query, else body  the query's `company_id` whenever the query string has the key, even
//                   empty; only without it the body's
//   body            the body's `company_id` (bulk routes read no query string)
//   none            the preview touches no company
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/router.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"

namespace kestrune::api {

// "query, else body": a present query member wins, even when it is blank.
std::string query_else_body_company(const std::optional<std::string>& query_company_id,
                                    const std::optional<std::string>& body_company_id);

// The status filter of the document list: the trimmed text when it is one of draft, sent,
// partially_paid, paid, overdue or cancelled (exact letter case); anything else, the other
// three statuses included, filters nothing.
std::optional<domain::InvoiceStatus> parse_status_filter(const std::optional<std::string>& text);

// {"invoice": the document, "totals": its totals, or null when they cannot be computed}.
// Never fails.
nlohmann::json document_with_totals(const domain::Invoice& document);
// Appends the text of document_with_totals(document) to `out`.
void append_document_with_totals(std::string& out, const domain::Invoice& document);

// A document's file download: "factuur-" with the number ("concept" for a draft) and the
// extension, every kind alike; `disposition` is "inline" or "attachment".
Answer document_file_answer(const domain::Invoice& document, std::string body, std::string content_type,
                            std::string_view disposition, std::string_view extension);

}  // namespace kestrune::api
