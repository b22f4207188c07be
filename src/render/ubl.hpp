// UBL 2.1 e-invoices in the Dutch NLCIUS profile (EN 16931 under Peppol BIS Billing 3.0).
//
// The model holds what one invoice says; `write_ubl_xml` fixes only the text: element order
// (UBL 2.1 schema order), two-space indentation, one element per line, LF line ends, no
// self-closing tags. Amounts and percentages are written rounded to two decimals (half to
// even) with exactly two decimals ("21.00"); quantities and unit prices as plain decimals
// with their own scale. Characters that XML 1.0 forbids are dropped from every text, the
// five special characters escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"

namespace kestrune::render {

// A trading party. Optional texts are present only when their source is not blank.
struct UblParty {
  std::string name;
  std::string country;                     // ISO 3166-1 alpha-2, in capitals
  std::optional<std::string> tax_ident;    // compacted: no blanks, dots or hyphens
  std::optional<std::string> commerce_nr;  // KvK number, PartyLegalEntity schemeID 0106
  std::optional<std::string> street;
  std::optional<std::string> city;
  std::optional<std::string> postal_code;
  std::optional<std::string> email;
  std::optional<std::string> iban;  // the supplier's gives the payment means
};

struct UblLine {
  std::string id;
  std::string name;      // "Regel" is written for a blank one
  std::string quantity;  // the parsed quantity as a plain decimal, negated with a negative price
  std::string unit_code;
  std::string tax_category;
  core::Decimal net_amount;
  core::Decimal vat_percent;
  // Net price of one unit: after the line discount, without VAT, never negative (receivers
  // refuse one), so quantity × price is the line's net amount.
  core::Decimal price;
};

struct UblTaxSubtotal {
  std::string category;
  core::Decimal taxable_amount;
  core::Decimal tax_amount;
  core::Decimal percent;
};

// The document discount on one VAT subtotal.
struct UblAllowance {
  std::string category;
  std::string reason;  // no reason element when empty
  core::Decimal amount;
  core::Decimal percent;
};

struct UblInvoice {
  std::string id;  // the number, "CONCEPT" for a draft
  std::string issue_date;
  std::optional<std::string> due_date;
  std::uint16_t type_code = 380;
  std::optional<std::string> note;
  std::string currency;
  std::string buyer_reference;
  // The payment term as text, written when the invoice has no due date.
  std::optional<std::string> payment_terms;
  UblParty supplier;
  std::optional<UblParty> customer;  // a placeholder party is written when absent
  std::vector<UblLine> lines;
  std::vector<UblTaxSubtotal> tax_subtotals;
  std::vector<UblAllowance> allowances;
  core::Decimal line_extension_total;
  core::Decimal allowance_total;
  core::Decimal tax_total;
  core::Decimal tax_inclusive_total;
};

inline constexpr std::string_view kUblDraftId = "CONCEPT";
inline constexpr std::string_view kUblAllowanceReason = "Korting";
inline constexpr std::string_view kUblKorNote =
    "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).";
inline constexpr std::string_view kUblUnknownCustomer = "Onbekende afnemer";

// UN/ECE Recommendation 20 code of a unit text (trimmed, A-Z lower-cased): "u", "uur",
// "uren", "hour", "hours" → "HUR"; "dag", "dagen", "day", "days" → "DAY"; "km" → "KMT";
// "kg" → "KGM"; anything else or no unit → "C62".
std::string unit_code(const std::optional<std::string>& unit);

std::string reverse_charge_note();

// "Betaling binnen 30 dagen na factuurdatum." in the document's language.
std::string payment_terms_note(domain::DocLang lang, std::int64_t days);

// A Dutch postcode at the start of `postcode_city` (four digits, an optional space, two
// letters, then the end or white space) split off: {"1015 CJ", "Amsterdam"}. Any other text
// gives no postal zone and the whole text as the city. A blank city is returned empty.
struct PostalZoneCity {
  std::optional<std::string> postal_zone;
  std::string city;
};
PostalZoneCity split_postcode_city(const std::string& postcode_city);

// A unit price of at most 8 decimals (receivers refuse longer decimals) for which quantity ×
// price still rounds to the line's net amount: `exact` itself when it has at most 8 decimals
// and fits, else `exact` rounded half to even to the fewest decimals from 2 to 8 that fit,
// else net ÷ quantity at 8 decimals when that fits, else `exact` at 8 decimals.
core::Decimal bounded_unit_price(const core::Decimal& exact, const core::Decimal& quantity, const core::Decimal& net);

// The whole document text. Never fails.
std::string write_ubl_xml(const UblInvoice& invoice);

}  // namespace kestrune::render
