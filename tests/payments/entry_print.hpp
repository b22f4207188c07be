// Compact renderings of statement lines for test tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "payments/statement.hpp"

namespace kestrune::payments::test {

inline std::string opt(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// "2024-01-15 100.00 EUR 'description' name=- iban=- ref=-" (bank_ref left out).
inline std::string show(const StatementEntry& e) {
  return core::format_date(e.booked_on) + " " + e.amount.to_string() + " " + e.currency + " '" + e.description +
         "' name=" + opt(e.counterparty_name) + " iban=" + opt(e.counterparty_iban) + " ref=" + opt(e.structured_ref);
}

// One line per entry, or the error key.
inline std::vector<std::string> show(const StatementRead& r) {
  if (!r.statement) return {r.error_key};
  std::vector<std::string> lines;
  for (const auto& e : r.statement->entries) lines.push_back(show(e));
  return lines;
}

}  // namespace kestrune::payments::test
