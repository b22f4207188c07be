// The document routes of drafting and of one stored document: the list, creating a draft,
// the totals preview, the document kinds, the detail view, and editing and deleting drafts.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

// GET  /api/v1/invoices             {"items": [document with totals, ...]}, newest first
// POST /api/v1/invoices             {"id", "status": "created"}
// POST /api/v1/invoices/preview     {"totals"}; reads and writes nothing stored
// GET  /api/v1/invoices/:id         the detail: document, totals, payments, paid, open, ledger
// PUT  /api/v1/invoices/:id         {"id", "status": "updated"}; drafts only
// DELETE /api/v1/invoices/:id       {"id", "status": "deleted"}; drafts only
// GET  /api/v1/doc-kinds            {"orders": bool, "quotes": bool}
void add_invoice_draft_routes(Router& router);

}  // namespace kestrune::api
