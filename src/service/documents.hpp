// Creating, loading and listing documents of every kind. The one decision made here is what
// a new document looks like before it is stored: a fresh id, no number, status draft.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Stores a copy of `document` as a new draft and answers its id. The caller's id, number and
// status are replaced (fresh random id, no number, draft); every other field, company_id
// included, is kept. Throws the validation refusal of the document (nothing is written) or
// ApiError::storage (header and lines are written together or not at all).
std::string create_document(const storage::Pool& pool, const domain::Invoice& document);
// The same inside the caller's write transaction (a draft made together with other rows).
std::string create_document(storage::Tx& tx, const domain::Invoice& document);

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

// The company's documents, newest first, each with its lines; an absent filter matches all.
// Throws ApiError::storage.
std::vector<domain::Invoice> list_documents(const storage::Pool& pool, const std::string& company_id,
                                            std::optional<domain::DocKind> kind,
                                            std::optional<domain::InvoiceStatus> status);

}  // namespace kestrune::service
