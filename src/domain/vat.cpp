/*
 * Turns a VAT treatment and an optional country into a percentage, and reduces a typed VAT number
 * to a bare form. The country matters only for the standard treatment: vat_rate settles the other
 * treatments first, then asks the rate table, and falls back to a fixed 21.
 */
#include "domain/vat.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/text.hpp"

namespace kestrune::domain {

namespace {

// The rate is coefficient / 10^scale, so {"FI", 255, 1} is 25.5 and {"AT", 20, 0} is 20.
struct CountryRate {
  std::string_view code;
  std::int64_t coefficient;
  std::uint32_t scale;
};

// Standard rates in force today. FI 25.5 since 2024-09-01, EE 24 since 2025-07-01 and
// RO 21 since 2025-08-01.
constexpr std::array<CountryRate, 27> kEuStandardRates{{
    {"AT", 20, 0}, {"BE", 21, 0}, {"BG", 20, 0},  {"CY", 19, 0}, {"CZ", 21, 0}, {"DE", 19, 0}, {"DK", 25, 0},
    {"EE", 24, 0}, {"ES", 21, 0}, {"FI", 255, 1}, {"FR", 20, 0}, {"GR", 24, 0}, {"HR", 25, 0}, {"HU", 27, 0},
    {"IE", 23, 0}, {"IT", 22, 0}, {"LT", 21, 0},  {"LU", 17, 0}, {"LV", 21, 0}, {"MT", 18, 0}, {"NL", 21, 0},
    {"PL", 23, 0}, {"PT", 23, 0}, {"RO", 21, 0},  {"SE", 25, 0}, {"SI", 22, 0}, {"SK", 23, 0},
}};

}  // namespace

std::optional<core::Decimal> eu_standard_vat_rate(std::string_view country) {
  const std::string code = core::upper_case(core::trim_white_space(country));
  if (code.size() != 2) return std::nullopt;
  for (const auto& row : kEuStandardRates) {
    if (row.code == code) return core::Decimal::from_parts(row.coefficient, row.scale);
  }
  return std::nullopt;
}

std::optional<core::Decimal> vat_rate(VatTreatment treatment, std::optional<std::string_view> country) {
  switch (treatment) {
    case VatTreatment::reduced: return core::Decimal::from_int(9);
    case VatTreatment::zero: return core::Decimal::from_int(0);
    case VatTreatment::exempt:
    case VatTreatment::reverse: return std::nullopt;
    // Only this case leaves the switch, so a country given with another treatment has no effect.
    case VatTreatment::standard: break;
  }
  if (country && !core::trim_white_space(*country).empty()) {
    if (auto rate = eu_standard_vat_rate(*country)) return rate;
  }
  return core::Decimal::from_int(21);
}

std::string compact_vat_number(std::string_view vat_number) {
  std::string kept;
  for (char c : core::remove_white_space(vat_number)) {
    // Only these two separators are dropped; a slash, for example, stays in the result.
    if (c != '.' && c != '-') kept += c;
  }
  return core::upper_case(kept);
}

}  // namespace kestrune::domain
