// SEPA direct-debit batches as ISO 20022 pain.008.001.02 text: one payment-information block
// (service level SEPA, local instrument CORE, sequence RCUR, currency EUR, both agents
// NOTPROVIDED) with one transaction per collected document. Lines are indented by two spaces
// per level and end with a line feed, the last one too. Amounts are written with exactly two
// decimals, further decimals cut off: the bank collects whole cents and never more than is
// open. Texts are written as XML character data (escape_xml_text, core/xml_text.hpp), which
// drops what XML 1.0 does not allow; the schema's length limits count what is left
// (xml_text_length). Names are cut to 70 such characters, the most the banks take under the
// EPC rules. Pure: no database, settings or clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/time.hpp"

namespace kestrune::payments {

struct DirectDebitTx {
  std::string end_to_end_id;  // the document number; also the remittance text
  std::string debtor_name;    // written with at most 70 characters
  std::string debtor_iban;    // compacted
  std::string mandate_ref;    // trimmed
  std::string mandate_date;   // trimmed, as stored
  core::Decimal amount;       // already cut to cents (sepa_amount)
};

struct DirectDebitBatch {
  std::string message_id;     // also the payment-information id
  std::string creation_time;  // "%Y-%m-%dT%H:%M:%S", UTC, no zone
  std::string company_name;   // written with at most 70 characters
  std::string creditor_iban;  // compacted
  std::string creditor_id;    // trimmed
  std::chrono::year_month_day collection_date{};
  std::vector<DirectDebitTx> transactions;
};

// The batch document. NbOfTxs counts `transactions` and CtrlSum is the sum of their amounts.
std::string write_pain008(const DirectDebitBatch& batch);

// The amount a transaction collects: `open` cut (not rounded) to at most two decimals.
core::Decimal sepa_amount(const core::Decimal& open);
// "12.34", "12.50", "7.00", "0.50": two decimals, further ones cut off.
std::string format_sepa_amount(const core::Decimal& amount);

// Whether the schema and the banks take a mandate: a reference of 1 to 35 characters of the
// SEPA character set (Latin letters, digits, space and / - ? : ( ) . , ' +) and a signing date
// written as an ISO date ("2025-01-15") that exists.
bool sepa_mandate_ref_valid(std::string_view ref);
bool sepa_mandate_date_valid(std::string_view date);

// "KS-" and the UTC time as "%Y%m%d%H%M%S".
std::string sepa_message_id(core::SysTime now);
// The UTC time as "%Y-%m-%dT%H:%M:%S".
std::string sepa_creation_time(core::SysTime now);

// Every Unicode white-space character and every hyphen removed, letters upper-cased.
std::string compact_iban(std::string_view text);

// Whether a compacted IBAN has the form the schema takes: two letters A-Z, two digits, then
// 1 to 30 letters or digits. The check digits are not verified.
bool sepa_iban_valid(std::string_view iban);

}  // namespace kestrune::payments
