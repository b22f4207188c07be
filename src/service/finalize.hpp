// Finalizing: an unnumbered document of any kind receives the next number of its company's
// counter for its kind and the year of its issue date, and status `sent`.
//
// The number is gapless. Drawing it and writing the numbered document happen in one write
// transaction, so a write that fails leaves neither a number used nor a change; and since the
// document is read inside that transaction (which holds the write lock from its start), two
// finalizes of one draft at the same moment give it one number and one "invoice.finalized".
// A document that has a number keeps it: it is neither validated nor written again, and
// raises no event.
#pragma once

#include <string>

#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "service/document_events.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Finalizes inside the caller's write transaction and answers the document's number. When
// the document was numbered here, "invoice.finalized" is added to `events`; the caller
// dispatches them once its transaction has committed (recurring runs, order-to-invoice).
// Throws ApiError::not_found "Invoice" (no such document in the company), the refusal of
// validate_document (nothing drawn), ApiError::storage.
std::string finalize_document(storage::Tx& tx, DocumentEvents& events, const std::string& company_id,
                              const std::string& id);

// The whole operation of the finalize route in a write transaction of its own: the number,
// then the audit row "finalize" with it (also for a document numbered before; a row that
// cannot be written is dropped alone), the event dispatched after the commit. Throws as above.
std::string finalize_document(const Env& env, const std::string& company_id, const std::string& id);

}  // namespace kestrune::service
