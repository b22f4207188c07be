// Lines of imported bank statements (`bank_entries`) as the bank import lists, matches and
// confirms them. Dates and amounts stay the stored texts; `status` is the matcher's word as
// stored ("unmatched", "booked", "ignored").
#pragma once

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

// Sets status and matched document of one entry of the company ("booked" with the document
// the payment went to, "ignored" with none, which clears an earlier match). An unknown entry
// changes nothing; the previous status is not looked at. Throws ApiError::storage.
void set_bank_entry_status(Tx& tx, const std::string& company_id, const std::string& entry_id,
                           const std::string& status, const std::optional<std::string>& matched_invoice_id);

}  // namespace kestrune::storage
