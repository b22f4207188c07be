// New drafts made from stored documents (domain/derived_documents.hpp): conversions, deposit
// invoices and collected invoices. The sources are read, never changed; each call stores one
// new draft through create_document and answers its id. None writes an audit row or an event.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "domain/enums.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// A copy of document `id` as a draft of `kind`. Throws "error.invoice.kind_disabled" when the
// company does not use `kind` (kind_enabled, judged first), ApiError::not_found "Invoice", the
// refusal of validate_document, ApiError::storage.
std::string convert_document(const storage::Pool& pool, const std::string& company_id, const std::string& id,
                             domain::DocKind kind);
// The same inside the caller's write transaction (a conversion registered and finalized
// together with its draft), without the kind switch.
std::string convert_document(storage::Tx& tx, const std::string& company_id, const std::string& id,
                             domain::DocKind kind);

// A deposit invoice for `pct` (the query text) percent of document `id`, dated today. The
// percentage is judged before the document is read. Throws "error.deposit.invalid_pct",
// ApiError::not_found "Invoice", then the refusals of domain::deposit_document and
// validate_document, ApiError::storage.
std::string bill_deposit(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                         const std::string& id, const std::optional<std::string>& pct);

// One invoice collecting `source_ids` in order (the same id twice counts twice). Throws
// "error.collect.too_few" for fewer than two, then per source in order ApiError::not_found
// "Invoice" or the refusals of domain::Collection::add, then those of validate_document,
// ApiError::storage.
std::string collect_documents(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                              const std::vector<std::string>& source_ids, const std::optional<std::string>& issue_date,
                              const std::optional<std::string>& due_date);

}  // namespace kestrune::service
