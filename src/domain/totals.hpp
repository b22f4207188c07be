// Money of a document: the net and VAT of every line, the groups per VAT treatment, the
// document discount and the document's net, VAT and gross. Rounding to cents (half to even)
// happens at fixed points only: a line's net and VAT, and each discounted group amount. Sums
// of rounded amounts are exact and are not rounded again, so texts keep the scale the
// arithmetic produced (2 x 10 at 21 % gives net 20, VAT 4.2).
//
// Every refusal is ApiError::validation with one of "error.invoice.invalid_quantity",
// "error.invoice.invalid_price", "error.invoice.invalid_discount", "error.invoice.no_relation",
// "error.invoice.no_lines". Amounts beyond the decimal range (absurd quantities or prices)
// are refused as "error.invoice.invalid_price".
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"

namespace kestrune::domain {

struct LineAmounts {
  core::Decimal net;
  core::Decimal vat;
};

// One VAT group of a document.
struct TreatmentTotal {
  VatTreatment treatment = VatTreatment::standard;
  core::Decimal net;
  core::Decimal vat;
};

struct Totals {
  core::Decimal net;
  core::Decimal vat;
  core::Decimal gross;  // net + vat
  // One group per treatment that occurs among the lines (text lines included), in order of
  // first occurrence; at most five.
  std::vector<TreatmentTotal> by_treatment;
};

// Absent or blank: no discount. Otherwise a decimal from 0 to 100 inclusive, else
// "error.invoice.invalid_discount".
std::optional<core::Decimal> parse_document_discount(std::optional<std::string_view> discount);

// A text line is 0/0 without looking at its numbers. Otherwise quantity x price, less the
// line discount (present but blank is refused; no range: above 100 goes negative), then
// net and VAT at the line's rate. With prices including VAT the net is taken out of the
// rounded gross; otherwise VAT is computed from the rounded net. Checks quantity, price and
// line discount in that order.
LineAmounts line_amounts(const InvoiceLine& line, bool prices_include_vat, std::optional<std::string_view> oss_country);

// Totals before any document discount; the first faulty line's refusal ends it.
Totals totals_by_treatment(std::span<const InvoiceLine> lines, bool prices_include_vat,
                           std::optional<std::string_view> oss_country);

// Each group's net and VAT times `factor` ((100 - discount) / 100), each rounded on its own;
// the document's net and VAT are the sums of the new group values. VAT is not recomputed
// from the discounted net.
Totals apply_document_discount(std::span<const TreatmentTotal> groups, const core::Decimal& factor);

// Lines are checked before the document discount.
Totals compute_totals(std::span<const InvoiceLine> lines, bool prices_include_vat,
                      std::optional<std::string_view> discount_pct, std::optional<std::string_view> oss_country);

// compute_totals of the document's lines, prices_include_vat, discount_pct and oss_country.
Totals document_totals(const Invoice& document);

// What the document discount takes off the net: undiscounted net minus discounted net.
core::Decimal document_discount_amount(const Invoice& document);

// The VAT at one rate.
struct RateTotal {
  core::Decimal rate;
  core::Decimal vat;
};

// A document's VAT per rate, lowest rate first, as a Dutch VAT invoice states it: one entry
// per rate that an item line carries (zero-rated lines carry 0 %, exempt and reverse-charge
// lines none), each the VAT of the groups of `totals` at that rate. With `totals` the
// document's (after its discount) the entries add up to totals.vat.
std::vector<RateTotal> vat_by_rate(const Invoice& document, const Totals& totals);

// Whether a document may be stored or finalized: a relation, at least one line, a valid
// document discount, then every line in order. Nothing else (dates, kind, currency, whether
// the relation exists) is judged here.
void validate_document(const Invoice& document);

}  // namespace kestrune::domain
