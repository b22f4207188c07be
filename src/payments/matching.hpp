// Suggesting which open invoices a received bank line may pay. Four signs are scored: the
// invoice number in the remittance text (the score becomes 60), the exact amount (+30) or an
// amount within 0.02 (+18), the payer's IBAN (+20) and the payer's name (+10). An invoice
// scoring at least 30 is suggested with its score capped at 100. It only suggests; booking is
// a separate step. Pure: no database, settings or clock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/mapped_blocks.hpp"
#include "payments/statement.hpp"

namespace kestrune::payments {

// One open invoice as matching input.
struct OpenInvoice {
  std::string invoice_id;
  std::string number;  // as issued
  std::optional<std::string> relation_iban;
  std::optional<std::string> relation_name;
  core::Decimal outstanding;  // total minus payments

  bool operator==(const OpenInvoice&) const = default;
};

// One candidate for a statement line.
struct MatchSuggestion {
  std::string invoice_id;
  std::string number;
  unsigned score = 0;  // 30 to 100
  // In this order, each at most once: "invoice_number", "amount_exact" or "amount_close",
  // "iban", "name".
  std::vector<std::string> reasons;

  bool operator==(const MatchSuggestion&) const = default;
};

// Open invoices as a listing holds them, one per open invoice: large blocks are mapped.
using OpenInvoices = core::MappedVector<OpenInvoice>;

// Open invoices with their match keys worked out once, for matching many lines against the
// same invoices. Refers to `invoices`, which must outlive it.
class MatchTargets {
 public:
  explicit MatchTargets(std::span<const OpenInvoice> invoices);

 private:
  friend std::vector<MatchSuggestion> match_bank_entry(const StatementEntry& entry, const MatchTargets& targets);
  struct Keys {
    std::string number;
    std::optional<std::string> iban;
    std::optional<std::string> name;
  };
  std::span<const OpenInvoice> invoices_;
  core::MappedVector<Keys> keys_;
};

// The candidates for `entry`, best first; equal scores keep the order of `invoices`. Empty
// for a debit or a zero amount. Never throws on any amounts.
std::vector<MatchSuggestion> match_bank_entry(const StatementEntry& entry, std::span<const OpenInvoice> invoices);
std::vector<MatchSuggestion> match_bank_entry(const StatementEntry& entry, const MatchTargets& targets);

// The letters and digits of `text` (Unicode Alphabetic or Numeric), each in its full
// lower-case form; everything else dropped: "INV-2024/001" -> "inv2024001".
std::string match_text_key(std::string_view text);

}  // namespace kestrune::payments
