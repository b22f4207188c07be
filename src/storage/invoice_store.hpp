// The documents of all four kinds (invoices, quotes, orders, credit notes) with their lines,
// in `invoices` and `invoice_lines`. The store writes records as they are: it makes no ids,
// sets no status, numbers no lines and checks no rule. A document is written with all its
// lines; an update replaces the lines as a whole.
//
// Every operation throws ApiError::storage on a database failure (a tenant trigger's refusal,
// a key clash, a busy database); a missing document is never an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// The document with its lines in ascending line_nr; empty when the company has none with
// that id. Header and lines are two statements: pass a read transaction for one snapshot.
std::optional<domain::Invoice> get_invoice(Tx& tx, const std::string& company_id, const std::string& id);
// The company's documents, newest first by creation, each with its lines; an absent filter
// matches every kind or status.
std::vector<domain::Invoice> list_invoices(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                                           std::optional<domain::InvoiceStatus> status);
// The same documents in the same order, each handed to `visit` as it is read, so that a long
// list is never held whole. With `needs_lines`, a document for which it answers false (asked
// of the header alone) is handed on without reading its lines.
void for_each_invoice(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                      std::optional<domain::InvoiceStatus> status, const std::function<void(domain::Invoice&)>& visit,
                      const std::function<bool(const domain::Invoice&)>& needs_lines = nullptr);
// The same documents without their lines.
void for_each_invoice_header(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                             std::optional<domain::InvoiceStatus> status,
                             const std::function<void(domain::Invoice&)>& visit);
// The lines of one document, ascending line_nr.
std::vector<domain::InvoiceLine> load_invoice_lines(Tx& tx, const std::string& company_id, const std::string& id);

// Header and lines inside the caller's write transaction: a failure leaves nothing of the
// call once the transaction rolls back. Fails when the relation is not one of the company's,
// the (company, id) exists, or two lines share a line_nr.
void insert_invoice(Tx& tx, const domain::Invoice& document);
// Writes every header column (number, status, kind and source_id included) and replaces the
// lines. A missing document changes nothing; with lines it fails (its lines have no document).
void update_invoice(Tx& tx, const domain::Invoice& document);
// Removes the lines and the header; a missing document is no error. Payments, shares and
// other rows naming the document stay.
void delete_invoice(Tx& tx, const std::string& company_id, const std::string& id);
// Numbers a document: writes its number and status alone (the rest of the row stays as it
// is); a missing document changes nothing.
void set_invoice_number(Tx& tx, const std::string& company_id, const std::string& id, const std::string& number,
                        domain::InvoiceStatus status);
// Writes the status alone (the paid status derived from payments); a missing document
// changes nothing.
void set_invoice_status(Tx& tx, const std::string& company_id, const std::string& id, domain::InvoiceStatus status);

// The id of a document of the company carrying `number` (one of them when several do).
std::optional<std::string> find_invoice_id_by_number(Tx& tx, const std::string& company_id, const std::string& number);

// Sets `to` on the document only while it is of `kind` and in status `from`; true when it
// did. Throws ApiError::storage.
bool change_invoice_status(Tx& tx, const std::string& company_id, const std::string& id, domain::DocKind kind,
                           domain::InvoiceStatus from, domain::InvoiceStatus to);

}  // namespace kestrune::storage
