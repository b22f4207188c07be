// Booking finalized invoices in the bookkeeping application Tavrosen, finding an installed
// Tavrosen through the discovery manifests, and testing the configured link.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "domain/records/ledger.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// {"found": false}, or {"base_url", "found": true, "version"} of the manifest of app
// "tavrosen". Never fails.
nlohmann::json detect_ledger();

// GET <ledger_url>/api/v1/health with the bearer token; any failure, a blank URL or a status
// outside 2xx is "error.ledger.unreachable". Nothing is written.
void test_ledger(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id);

// The booking request of a loaded invoice: its members in their declared order, nulls
// written. For tests and the booking.
nlohmann::ordered_json ledger_booking_body(const storage::Pool& pool, const std::string& company_id,
                                           const domain::Invoice& invoice);

// Posts the invoice to <ledger_url>/api/v1/sales-invoices/book and records Tavrosen's
// reference (replacing an earlier booking). NotFound "Invoice"; "error.invoice.ubl_only_invoice"
// for another kind; "error.ledger.not_finalized" for a draft; "error.ledger.unreachable" for a
// blank URL or no answer; "error.ledger.failed" for a refusal or an answer that is no
// BookResult (nothing stored); ApiError::storage when the row cannot be written.
domain::BookResult book_invoice_in_ledger(const storage::Pool& pool, const core::SecretKey& key,
                                          const std::string& company_id, const std::string& invoice_id);

// The bulk actions: one service call per id, in order, each refusal its own result entry.
nlohmann::json bulk_book_in_ledger(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                   const std::vector<std::string>& ids);

}  // namespace kestrune::service
