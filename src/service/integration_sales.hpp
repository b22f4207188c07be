// Sales pushed by shops and tills through the integration interface, in the company of their
// API key: intake of a sale, its lookup by the pusher's reference, and turning a pushed order
// into an invoice. Every answer is the sale summary (service/sale_settlement.hpp).
//
// Each is made once. The lookup of the reference, the relation and document made for it, the
// claim of the reference, finalizing and the payment run in one write transaction that holds
// the write lock from the lookup on: a repeated or concurrent push of a reference finds the
// first one's document, and a failure half-way leaves nothing, so a retry starts afresh.
// Document events go out after the commit, so "invoice.finalized" carries the reference. The
// e-mail follows the commit (no lock is held over SMTP) and its outcome is not reported.
#pragma once

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "domain/records/intake.hpp"
#include "domain/relation.hpp"
#include "service/env.hpp"
#include "service/sale_settlement.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::integration {

// The relation made for a customer known only by its data: texts as sent, language nl,
// country "NL", segment "zakelijk"; the customer's relation id and reference do not enter it.
domain::Relation relation_from_customer(const std::string& company_id, const domain::CustomerRef& customer);

// The lines of a sale, numbered 1, 2, 3 in the order sent, texts as sent.
std::vector<domain::InvoiceLine> sale_invoice_lines(const std::vector<domain::LineBody>& lines);

// The first push of a reference makes the document (an order for `kind` exactly "order", else
// an invoice, in EUR) for the customer's relation, finalizes it unless `finalize`, `paid` and
// `email` are all false, pays an invoice in full when `paid`, and e-mails it when `email`.
// A known reference answers its document's summary and looks at nothing else of the body.
// Refuses, in this order: "error.integration.external_ref_required" (blank reference), then
// for a new reference "error.invoice.no_lines", NotFound "Relation" (an unknown `relation_id`),
// "error.integration.customer_required", the document's validation keys. ApiError::storage.
SaleSummary ingest_sale(const Env& env, const std::string& company_id, const domain::SaleBody& body);

// The summary of the document registered under the reference (trimmed). NotFound "Sale" when
// none is, NotFound "Invoice" when it is gone.
SaleSummary get_sale(const storage::Pool& pool, const std::string& company_id, const std::string& external_ref);

// Turns the order registered under the reference (trimmed) into an invoice, once: the copy,
// its claim under the reference + "#invoice" and its number are made together; it is paid in
// full when `paid` and e-mailed when `email`. A converted order answers its invoice's summary
// (under the invoice reference) and a sale that is an invoice its own (under the sale
// reference); neither looks at the body. NotFound "Order" when nothing is registered or the
// document is gone; the refusals of conversion and finalizing. ApiError::storage.
SaleSummary invoice_sale(const Env& env, const std::string& company_id, const std::string& external_ref,
                         const domain::InvoiceOrderBody& body);

}  // namespace kestrune::service::integration
