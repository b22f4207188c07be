// Bank statements as read from an uploaded text, MT940 or CAMT.053 alike.
//
// A line without a reference of its own gets the synthetic reference "syn-" and 16
// lower-case hex digits of SipHash-1-3 (both keys zero) over
//   account 0xFF booking-date("%Y-%m-%d") 0xFF amount-text 0xFF description 0xFF
// where the account is the statement's `account_iban` (empty when it names none) and the
// amount text is the signed plain decimal with its scale ("-12.50", "100"). The import's
// de-duplication rests on these references, so the bytes, hash and digits never change.
// Within one statement, the n-th line (n >= 2) with the same four parts as an earlier one
// hashes its description with "#n" appended; the first keeps the plain bytes, so a statement
// imported again gives the same references. Only the hash input changes: `description`
// stays as the bank wrote it.
//
// The readers are pure functions over text (no database, settings or clock). A single bad
// line is left out; only a text that is no statement at all fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"

namespace kestrune::payments {

// The key of a text that is not a statement.
inline constexpr std::string_view kMalformedStatement = "error.bankimport.malformed";

// One booked line of a statement. The field names are the `bank_entries` columns the import
// writes. An optional text is never present and empty.
struct StatementEntry {
  std::chrono::year_month_day booked_on{};    // always a valid date; stored as core::format_date
  core::Decimal amount;                       // signed: credits positive, debits negative; scale as written
  std::string currency = "EUR";               // ISO code; "EUR" when the statement names none
  std::string description;                    // empty when the bank gave none
  std::optional<std::string> structured_ref;  // never "NOTPROVIDED" (any case)
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;  // as written: spaces and case unchanged
  std::string bank_ref;                          // the bank's own, or synthetic; never empty

  bool operator==(const StatementEntry&) const = default;
};

struct ParsedStatement {
  std::optional<std::string> account_iban;  // the statement's own account, trimmed
  std::vector<StatementEntry> entries;      // in the order of the text; may be empty

  bool operator==(const ParsedStatement&) const = default;
};

// A reader's answer: the statement, or else the error key (kMalformedStatement), which the
// import refuses with unchanged as a Validation error. Nothing is half read: a statement
// holds every line that could be read.
struct StatementRead {
  std::optional<ParsedStatement> statement;
  std::string error_key;  // empty when `statement` is set

  static StatementRead of(ParsedStatement s) { return {std::move(s), {}}; }
  static StatementRead malformed() { return {std::nullopt, std::string(kMalformedStatement)}; }
};

// The import's one entry: after leading Unicode white space (a byte-order mark is none), a
// text that starts with "<" goes unchanged to parse_camt, any other text (also an empty or
// blank one) to parse_mt940.
StatementRead parse_statement(std::string_view text);

// The synthetic reference (see above) of one line, without the occurrence suffix.
std::string statement_entry_key(std::string_view account, std::string_view booked_on, std::string_view amount,
                                std::string_view description);

// A line of which the statement gives no details: "EUR", empty description, no optional
// field, and the synthetic reference over the empty description.
StatementEntry plain_statement_entry(std::string_view account, std::chrono::year_month_day booked_on,
                                     const core::Decimal& amount);

// Reads an amount: the plain decimal form (sign, digits, one optional point: "100." and ".5"
// read), else, when the text holds "e" or "E", the scientific form. Trims nothing.
std::optional<core::Decimal> parse_amount_text(std::string_view text);

// True for "NOTPROVIDED" in any ASCII letter case, which banks write where a payer gave no
// reference; both readers treat it as none.
bool is_not_provided(std::string_view reference);

// The synthetic references of one statement's lines, with the occurrence rule above. One per
// read statement; the readers use it for every line that has no reference of its own. Lines
// count as identical when their plain hashes are: equal parts always give equal hashes, and
// two different lines whose hashes met would otherwise share a reference.
class StatementKeys {
 public:
  explicit StatementKeys(std::string account) : account_(std::move(account)) {}
  // The reference of the next line with these parts.
  std::string next(std::chrono::year_month_day booked_on, const core::Decimal& amount, std::string_view description);
  // Room for this many lines, so that counting them does not rehash.
  void reserve(std::size_t lines) { seen_.reserve(lines); }
  // The next line as plain_statement_entry gives it, its reference counted like any other.
  StatementEntry plain(std::chrono::year_month_day booked_on, const core::Decimal& amount);

 private:
  std::string account_;
  std::string input_;                                 // reused hash input
  std::unordered_map<std::uint64_t, unsigned> seen_;  // plain hash -> lines with it so far
};

}  // namespace kestrune::payments
