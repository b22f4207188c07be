// VAT percentages by treatment. Dutch rates, except that a document naming a One-Stop-Shop
// country (cross-border sales to EU consumers) charges that country's standard rate on its
// standard-rated lines. The table holds today's rates and does not depend on the issue date;
// rates are exact decimals with their own scale (Finland's 25.5 has one decimal).
//
// "No rate" (exempt, reverse charge) differs from a rate of 0 (zero-rated): both carry no VAT,
// but documents print them apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

// Standard rate of an EU member state by its two-letter code (GR for Greece, not EL): the
// text is trimmed and upper-cased by the Unicode case rules first, and must then be exactly
// two bytes. Empty for anything else.
std::optional<core::Decimal> eu_standard_vat_rate(std::string_view country);

// reduced 9, zero 0, exempt and reverse none; standard 21, or the country's standard rate when
// a country is given and listed. An unlisted or blank country gives the Dutch 21.
std::optional<core::Decimal> vat_rate(VatTreatment treatment, std::optional<std::string_view> country);

// A VAT number the way receivers and the tax office read it: white space, dots and hyphens
// dropped, letters upper-cased ("be 0417.497.106" -> "BE0417497106"). People type numbers
// as printed; the stored text is kept as typed.
std::string compact_vat_number(std::string_view vat_number);

}  // namespace kestrune::domain
