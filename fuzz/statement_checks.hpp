// Promises every bank statement reader keeps, whatever the input: a statement or the one
// error key, a bank reference on every line, no optional text that is present and empty, the
// same answer when read again, and a matcher that takes every line it reads.
#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

#include "payments/matching.hpp"
#include "payments/statement.hpp"

namespace statement_checks {

namespace payments = kestrune::payments;

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline void check_optional(const std::optional<std::string>& s) { require(!s || !s->empty()); }

template <class Reader>
void check_reader(Reader read, std::string_view text) {
  const payments::StatementRead r = read(text);
  if (!r.statement) {
    require(r.error_key == payments::kMalformedStatement);
    return;
  }
  require(r.error_key.empty());
  check_optional(r.statement->account_iban);

  static const std::vector<payments::OpenInvoice> invoices = {
      {"a", "2024-001", "NL12 BANK 0123", "Jansen", *kestrune::core::Decimal::parse("100.00")},
      {"b", "X", std::nullopt, "Bo", *kestrune::core::Decimal::parse("0.01")},
  };
  for (const payments::StatementEntry& e : r.statement->entries) {
    require(!e.bank_ref.empty());
    require(e.booked_on.ok());
    check_optional(e.structured_ref);
    check_optional(e.counterparty_name);
    check_optional(e.counterparty_iban);
    for (const auto& s : payments::match_bank_entry(e, invoices)) require(s.score >= 30 && s.score <= 100);
  }
  require(read(text).statement == r.statement);
}

}  // namespace statement_checks
