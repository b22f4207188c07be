/*
 * Tests the text shown to readers: amounts in Dutch notation, address and number lines with a
 * label, VAT labels, and period labels. Each function is checked on its own by comparing exact
 * strings, so separators, padding and signs are part of what is fixed.
 */
#include "domain/display.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

TEST(FormatAmount, DutchMoneyText) {
  // Rounding to cents comes before grouping, so 999.999 becomes 1000.00 and only then gains its
  // thousands point.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0,00"},
      {"5", "5,00"},
      {"999.999", "1.000,00"},
      {"1234.5", "1.234,50"},
      {"1234567.891", "1.234.567,89"},
      {"-1234.56", "-1.234,56"},
      {"0.125", "0,12"},  // half to even
      {"0.135", "0,14"},
      {"100000", "100.000,00"},
      {"-0.001", "0,00"},  // rounds to zero: no sign
      {"-0.5", "-0,50"},
      {"123", "123,00"},
      {"1000", "1.000,00"},
      {"79228162514264337593543950335", "79.228.162.514.264.337.593.543.950.335,00"},
  };
  for (const auto& [amount, text] : cases) {
    SCOPED_TRACE(amount);
    EXPECT_EQ(format_amount(*core::Decimal::parse(amount)), text);
  }
}

TEST(PushLabeledLine, TrimmedAfterItsLabelOrLeftOut) {
  // The value is trimmed of tabs and no-break spaces too. When nothing is left, the label is not
  // written either, so no bare IBAN: line appears.
  const struct {
    const char* label;
    const char* value;
    std::vector<std::string> lines;
  } cases[] = {
      {"", " Dorpsstraat 1 ", {"Dorpsstraat 1"}},
      {"BTW: ", "\tNL001234567B01\u00a0", {"BTW: NL001234567B01"}},
      {"IBAN: ", "   ", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    push_labeled_line(lines, c.label, c.value);
    EXPECT_EQ(lines, c.lines) << c.value;
  }
}

TEST(VatLabel, RateOrWord) {
  // An OSS country replaces the rate for the standard treatment, whatever the case of its code.
  // The reduced row with DE stays at 9%.
  const struct {
    VatTreatment treatment;
    std::optional<std::string_view> oss;
    const char* label;
  } cases[] = {
      {VatTreatment::standard, std::nullopt, "21%"}, {VatTreatment::reduced, std::nullopt, "9%"},
      {VatTreatment::zero, std::nullopt, "0%"},      {VatTreatment::reverse, std::nullopt, "verlegd"},
      {VatTreatment::exempt, std::nullopt, "vrij"},  {VatTreatment::standard, "de", "19%"},
      {VatTreatment::standard, "FI", "25.5%"},       {VatTreatment::reduced, "DE", "9%"},
  };
  for (const auto& c : cases) EXPECT_EQ(vat_label(c.treatment, c.oss), c.label);
}

TEST(PeriodLabels, PaddedYearAndMonth) {
  // Years are padded to four characters with the sign included, so -5 becomes -005 and 987 becomes
  // 0987.
  EXPECT_EQ(quarter_labels({{2025, 3}, {987, 1}, {-5, 2}}),
            (std::vector<std::string>{"2025-Q3", "0987-Q1", "-005-Q2"}));
  EXPECT_EQ(month_labels({{2025, 3}, {2025, 12}, {2024, 1}}),
            (std::vector<std::string>{"2025-03", "2025-12", "2024-01"}));
  EXPECT_TRUE(quarter_labels({}).empty());
}

}  // namespace
}  // namespace kestrune::domain
