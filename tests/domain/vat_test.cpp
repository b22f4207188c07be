/*
 * Checks which VAT rate applies to a treatment and country, the bare lookup of EU standard rates,
 * and the clean-up of typed VAT numbers. vat_rate falls back to the Dutch rate for an unknown
 * country, whereas the lookup itself reports that it found nothing.
 */
#include "domain/vat.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

// Keeps a missing rate apart from a rate of 0, which exempt and zero rely on.
std::string text(const std::optional<core::Decimal>& rate) { return rate ? rate->to_string() : "none"; }

struct RateCase {
  const char* name;
  VatTreatment treatment;
  std::optional<std::string_view> country;
  const char* rate;
};

TEST(VatRate, ByTreatmentAndCountry) {
  using enum VatTreatment;
  // The country matters for the standard treatment alone. It is trimmed and upper-cased with full
  // Unicode rules, under which the single character U+FB01 becomes the two letters FI;
  // lower-casing would not match it. Greece is found under GR, so el gets 21.
  const RateCase cases[] = {
      {"standard_no_country", standard, {}, "21"},
      {"standard_empty_country", standard, "", "21"},
      {"standard_blank_country", standard, " \u2003 ", "21"},
      {"standard_de", standard, "de", "19"},
      {"standard_de_padded_mixed_case", standard, " De ", "19"},
      {"standard_DE", standard, "DE", "19"},
      {"standard_gr", standard, "gr", "24"},
      {"standard_el_not_listed", standard, "el", "21"},
      {"standard_non_eu", standard, "ch", "21"},
      {"standard_unknown", standard, "XX", "21"},
      {"standard_full_name", standard, "Germany", "21"},
      {"standard_nl", standard, "nL", "21"},
      {"standard_fi_keeps_its_decimal", standard, "fi", "25.5"},
      {"standard_fi_ligature_upper_cases_to_FI", standard, "\uFB01", "25.5"},
      {"standard_ee_today", standard, "EE", "24"},
      {"standard_ro_today", standard, "ro", "21"},

      {"reduced_ignores_country", reduced, "de", "9"},
      {"zero_ignores_country", zero, "de", "0"},
      {"exempt", exempt, {}, "none"},
      {"exempt_with_country", exempt, "de", "none"},
      {"reverse", reverse, {}, "none"},
      {"reverse_with_country", reverse, "fr", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(vat_rate(c.treatment, c.country)), c.rate);
  }
}

TEST(VatRate, EuStandardRateLookup) {
  // Codes match whole and in either case; "deu" and "d" find nothing, and no default rate is put
  // in their place.
  const std::pair<const char*, const char*> cases[] = {
      {"hu", "27"}, {"lu", "17"}, {"AT", "20"}, {"dk", "25"}, {"deu", "none"}, {"", "none"}, {"d", "none"},
  };
  for (const auto& [country, rate] : cases) {
    SCOPED_TRACE(country);
    EXPECT_EQ(text(eu_standard_vat_rate(country)), rate);
  }
}

TEST(VatNumber, CompactedAsReceiversReadIt) {
  // Blanks, dots and hyphens are dropped and letters raised to capitals. Text made up of
  // separators alone ends up empty.
  const std::pair<const char*, const char*> cases[] = {
      {"BE 0417.497.106", "BE0417497106"},
      {" nl 123-456-789 b01\t", "NL123456789B01"},
      {"de\u00a0123\u00a0456\u00a0789", "DE123456789"},  // non-breaking spaces
      {"ATU12345678", "ATU12345678"},
      {"...", ""},
  };
  for (const auto& [typed, compact] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(compact_vat_number(typed), compact);
  }
}

}  // namespace
}  // namespace kestrune::domain
