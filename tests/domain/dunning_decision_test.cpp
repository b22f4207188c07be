/*
 * Tests two small helpers for reminders: the sentence that announces extra costs in the language
 * of the document, and the reading of a calendar date from the start of a timestamp text.
 */
#include "domain/dunning_decision.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

using core::Decimal;

TEST(CostsSentence, PerLanguageAndCurrency) {
  const Decimal fifteen = *Decimal::parse("15");
  // Each sentence starts with a space so that it can follow other text directly, and it is empty
  // when the extra is zero or negative. The amount keeps Dutch notation in every language, and
  // 1234.565 rounds half to even to 1.234,56.
  const struct {
    DocLang lang;
    const char* currency;
    Decimal extra;
    const char* expected;
  } cases[] = {
      {DocLang::nl, "EUR", fifteen, " Daarnaast brengen wij € 15,00 aan kosten in rekening."},
      {DocLang::en, "EUR", fifteen, " In addition we charge € 15,00 in costs."},
      {DocLang::de, "EUR", *Decimal::parse("1234.565"), " Zusätzlich berechnen wir € 1.234,56 an Kosten."},
      {DocLang::fr, "GBP", fifteen, " Nous facturons en outre GBP 15,00 de frais."},
      // Only the exact code is the euro.
      {DocLang::nl, "eur", fifteen, " Daarnaast brengen wij eur 15,00 aan kosten in rekening."},
      {DocLang::en, "EUR", Decimal(), ""},
      {DocLang::fr, "EUR", *Decimal::parse("-1"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(costs_sentence(c.lang, c.currency, c.extra), c.expected);
  }
}

TEST(SentOnDate, TakesTheLeadingLocalDate) {
  using namespace std::chrono;
  // The date is taken as written, whether a T or a space follows it and whether or not there is an
  // offset.
  EXPECT_EQ(sent_on_date("2026-03-29T01:30:00+01:00"), year_month_day(year{2026}, March, day{29}));
  EXPECT_EQ(sent_on_date("2026-03-29 00:30:00"), year_month_day(year{2026}, March, day{29}));
  // Month and day need two digits and the date must exist, so 30 February gives no date instead of
  // rolling over into March.
  EXPECT_EQ(sent_on_date("2026-3-29T01:30:00+01:00"), std::nullopt);
  EXPECT_EQ(sent_on_date("2026-02-30T01:30:00+01:00"), std::nullopt);
  EXPECT_EQ(sent_on_date(""), std::nullopt);
}

}  // namespace
}  // namespace kestrune::domain
