// The bank import: statements uploaded as text and stored line by line, the lines listed by
// state with the open invoices each may pay, and a line confirmed as a payment of a document
// or set aside. A line is stored once per company: one whose bank reference is known is
// skipped, whichever statement brought it first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/enums.hpp"
#include "domain/records/bank.hpp"
#include "payments/matching.hpp"
#include "service/payments.hpp"
#include "storage/bank_entries.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

struct StatementImport {
  std::string statement_id;
  std::optional<std::string> account_iban;
  int imported = 0;  // lines stored
  int skipped = 0;   // lines whose bank reference was already stored
};

// Reads `body.content` (MT940 or CAMT.053) and stores the statement row and each new line, in
// one write transaction, so a failure stores nothing and the upload can be sent again. The
// statement row is written even when every line is skipped. Refuses before anything is
// stored, in this order: "error.bankimport.empty" for a blank text, the reader's
// "error.bankimport.malformed", "error.bankimport.empty" for a statement without lines. Then
// only ApiError::storage.
StatementImport import_bank_statement(const storage::Pool& pool, const std::string& company_id,
                                      const domain::BankImportBody& body);

struct ListedBankEntry {
  storage::BankEntry entry;
  std::vector<payments::MatchSuggestion> candidates;  // best first
};

// The company's entries in `status` (empty: every state), latest booking first, each handed
// to `visit` with its candidates as it is read. Only an entry exactly "unmatched" with an
// amount above 0 gets candidates; a stored date that does not read is matched as
// `clock.today()`. Throws the totals' refusal of any numbered invoice (also when no entry
// needs candidates) before the first entry, ApiError::storage.
void visit_bank_entries(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                        const std::string& status, const std::function<void(const ListedBankEntry&)>& visit);

// The company's numbered invoices (any status, cancelled too) with money open, newest
// created first: the matcher's input. Throws as visit_bank_entries.
payments::OpenInvoices load_open_invoices(storage::Tx& tx, const std::string& company_id);
// The same in a read transaction of its own, ordered by number (byte order, stable).
payments::OpenInvoices list_open_invoices(const storage::Pool& pool, const std::string& company_id);

struct ConfirmedEntry {
  std::string invoice_id;
  PaidAmounts amounts;  // paid and open after this payment, and the status as stored
};

// Books the entry as one payment of the numbered document `invoice_id` (method "bank", dated
// the entry's booking date, reference the entry's structured reference when not blank, else
// "bankimport"), refreshes the document's paid status and marks the entry "booked". All of it
// is one write transaction that reads the entry under the write lock, so an entry is booked
// once even when confirmed twice at once; "invoice.paid" goes out after the commit. Refuses,
// before anything is stored and in this order: ApiError::not_found "BankEntry",
// "error.bankimport.already_booked", "error.bankimport.not_credit" (amount not above 0 or
// unreadable), ApiError::not_found "Invoice", "error.payment.not_finalized",
// "error.bankimport.currency_mismatch", the totals' refusal of the document's lines. Then
// only ApiError::storage.
ConfirmedEntry confirm_bank_entry(const Env& env, const std::string& company_id, const std::string& entry_id,
                                  const std::string& invoice_id);

// Sets the entry "ignored" and clears its match. Refuses ApiError::not_found "BankEntry" and,
// for a booked entry (its payment stays), "error.bankimport.already_booked".
void ignore_bank_entry(const storage::Pool& pool, const std::string& company_id, const std::string& entry_id);

}  // namespace kestrune::service
