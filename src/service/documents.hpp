// Creating, loading and listing documents of every kind. The one decision made here is what
// a new document looks like before it is stored: a fresh id, no number, status draft.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "domain/records/payment.hpp"
#include "storage/ledger_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Stores a copy of `document` as a new draft and answers its id. The caller's id, number and
// status are replaced (fresh random id, no number, draft); every other field, company_id
// included, is kept. Throws the validation refusal of the document (nothing is written) or
// ApiError::storage (header and lines are written together or not at all).
std::string create_document(const storage::Pool& pool, const domain::Invoice& document);
// The same inside the caller's write transaction (a draft made together with other rows).
std::string create_document(storage::Tx& tx, const domain::Invoice& document);

// Whether the company uses a kind: invoices and credit notes always; quotes and orders
// unless `enable_quotes` / `enable_orders` reads exactly "false" (company row, else company
// "default", else enabled). Never fails: a failed read counts as no row.
bool kind_enabled(const storage::Pool& pool, const std::string& company_id, domain::DocKind kind);

// The switchable kinds the company uses (kind_enabled of each).
struct EnabledKinds {
  bool quotes = true;
  bool orders = true;
};
EnabledKinds enabled_kinds(const storage::Pool& pool, const std::string& company_id);

// A draft made by a user: "error.invoice.kind_disabled" when the company does not use the
// document's kind, judged before its content; then as create_document.
std::string create_draft(const storage::Pool& pool, const domain::Invoice& document);

// The document with its lines, read in one snapshot; empty when the company has none with
// that id. Throws ApiError::storage.
std::optional<domain::Invoice> get_document(const storage::Pool& pool, const std::string& company_id,
                                            const std::string& id);

// The same, NotFound "Invoice" with the id when there is none.
domain::Invoice require_document(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// A document that must carry its number (payments, e-mail): NotFound "Invoice" when missing,
// "error.payment.not_finalized" while it has no number. The status is not looked at: a
// numbered document passes whatever its status. Throws ApiError::storage.
domain::Invoice load_finalized_document(const storage::Pool& pool, const std::string& company_id,
                                        const std::string& id);
// The same read inside the caller's transaction (a payment decided under its write lock).
domain::Invoice load_finalized_document(storage::Tx& tx, const std::string& company_id, const std::string& id);

// Replaces the content of the company's draft `document.id` with `document` (validated; status
// kept as draft and the stored number kept) inside one write transaction with the draft check,
// so a finalize that commits in between is never overwritten. Throws NotFound "Invoice",
// "error.invoice.not_draft" for a document past draft, the validation refusal, and
// ApiError::storage "relation_id bestaat niet binnen deze company" (as a new document) when
// the company holds no relation `document.relation_id`.
void update_draft(const storage::Pool& pool, const domain::Invoice& document);

// Removes the company's draft with its lines, checked and removed in one write transaction.
// Rows naming it (payments) stay. Throws NotFound "Invoice", "error.invoice.not_draft".
void delete_draft(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// A document as its detail view shows it, read in one snapshot so that the payments listed are
// the ones summed.
struct DocumentDetail {
  domain::Invoice document;
  std::optional<storage::LedgerBooking> ledger;
  core::Decimal paid;
  core::Decimal open;  // gross minus paid; lines that cannot be totalled count as 0 owed
  std::vector<domain::Payment> payments;
};
// Throws NotFound "Invoice", "error.payment.invalid_amount" when the open amount leaves the
// decimal range, ApiError::storage.
DocumentDetail document_detail(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// The company's documents, newest first, each with its lines; an absent filter matches all.
// Throws ApiError::storage.
std::vector<domain::Invoice> list_documents(const storage::Pool& pool, const std::string& company_id,
                                            std::optional<domain::DocKind> kind,
                                            std::optional<domain::InvoiceStatus> status);
// The same documents handed to `visit` one at a time, inside one read transaction.
void visit_documents(const storage::Pool& pool, const std::string& company_id, std::optional<domain::DocKind> kind,
                     std::optional<domain::InvoiceStatus> status, const std::function<void(domain::Invoice&)>& visit);

}  // namespace kestrune::service
