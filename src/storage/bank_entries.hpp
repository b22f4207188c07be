// Imported bank statements (`bank_statements`) and their lines (`bank_entries`) as the bank
// import stores, lists, matches and confirms them. Dates and amounts stay the stored texts;
// `status` is one of the words "unmatched" (as imported), "booked" (paid a document) and
// "ignored". A line is stored once per company: the unique (company_id, bank_ref) index turns
// a known reference into a skipped insert.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct BankEntry {
  std::string id;
  std::string statement_id;
  std::string booked_on;  // "%Y-%m-%d" as stored, not parsed
  std::string amount;     // signed decimal text
  std::string currency;
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;
  std::string description;  // empty when the bank gave none
  std::optional<std::string> structured_ref;
  std::string status;
  std::optional<std::string> matched_invoice_id;

  bool operator==(const BankEntry&) const = default;
};

// One statement line as the import writes it.
struct NewBankEntry {
  std::string bank_ref;
  std::string booked_on;  // "%Y-%m-%d"
  std::string amount;     // plain signed decimal with its scale
  std::string currency;
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;
  std::string description;
  std::optional<std::string> structured_ref;
};

// Stores a statement row under `id` (imported_at: the database's now). Throws
// ApiError::storage.
void insert_bank_statement(Tx& tx, const std::string& company_id, const std::string& id,
                           const std::optional<std::string>& account_iban, const std::optional<std::string>& filename);

// Stores one line of the statement `statement_id` as an "unmatched" entry under `id`; false
// (nothing stored) when the company already holds a line with its bank_ref. Throws
// ApiError::storage, also when the statement is not one of the company's.
bool insert_bank_entry(Tx& tx, const std::string& company_id, const std::string& id, const std::string& statement_id,
                       const NewBankEntry& entry);

// The company's entries in `status` (every status when empty; compared exactly), latest
// booking date first, ties by latest creation, each handed to `visit` as it is read. Throws
// ApiError::storage.
void for_each_bank_entry(Tx& tx, const std::string& company_id, const std::string& status,
                         const std::function<void(BankEntry&)>& visit);

// The entry of the company, or none. Throws ApiError::storage.
std::optional<BankEntry> get_bank_entry(Tx& tx, const std::string& company_id, const std::string& id);

// Sets status and matched document of one entry of the company ("booked" with the document
// the payment went to, "ignored" with none, which clears an earlier match), unless the entry
// is "booked": a booked entry has produced its payment and keeps its state. False when no
// entry changed (unknown or booked). Throws ApiError::storage.
bool set_bank_entry_status(Tx& tx, const std::string& company_id, const std::string& id, const std::string& status,
                           const std::optional<std::string>& matched_invoice_id);

}  // namespace kestrune::storage
