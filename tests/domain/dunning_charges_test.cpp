/*
 * Tests what a reminder adds to an open amount. Collection costs and interest are first tested as
 * separate formulas, then together through dunning_charges, where the DunningLevel decides which
 * of them apply and both results are rounded to cents. The last test fixes the three levels that a
 * company gets by default.
 */
#include "domain/dunning_charges.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"

namespace kestrune::domain {
namespace {

using core::Decimal;

// For literals that are known to parse, because the result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(WikCollectionCosts, BracketsAndBounds) {
  // The rows give 15% over the first 2500, 10% over the next 2500, 5% over the next 5000, 1% up to
  // 200000 and 0.5% above that, kept between 40 and 6775. For 5000 that is 375 + 250 = 625.
  // Results are not rounded here, as 266.67 gives 40.0005. The minimum does not apply to zero or
  // negative amounts, which cost nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"100", "40"},          // minimum
      {"266.66", "40"},       // 39.999 still raised
      {"266.67", "40.0005"},  // just above the minimum
      {"1000", "150"},        // first band only
      {"2500", "375"},        // first band full
      {"5000", "625"},        // second band full
      {"10000", "875"},       // third band full
      {"200000", "2775"},     // fourth band full
      {"1000000", "6775"},    // fifth band reaches the maximum exactly
      {"2000000", "6775"},    // maximum
      {"0", "0"},
      {"-5", "0"},
  };
  for (const auto& [amount, costs] : cases) {
    SCOPED_TRACE(amount);
    EXPECT_EQ(wik_collection_costs(dec(amount)), dec(costs));
  }
}

TEST(DunningInterest, SimpleYearOf365Days) {
  struct Case {
    const char* amount;
    const char* rate;
    std::int64_t days;
    const char* rounded;
  };
  // Interest is amount times rate times days over 36500, without compounding: 1000 at 8% for 30
  // days is 6.575 and rounds to 6.58. A zero or negative amount, rate or number of days gives
  // zero, never negative interest.
  const Case cases[] = {
      {"1000", "8", 30, "6.58"}, {"1000", "8", 365, "80.00"}, {"250.00", "8", 1, "0.05"},
      {"1000", "8", 0, "0"},     {"1000", "8", -3, "0"},      {"0", "8", 30, "0"},
      {"1000", "0", 30, "0"},    {"-10", "8", 30, "0"},       {"1000", "-8", 30, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " " + c.rate + " " + std::to_string(c.days));
    EXPECT_EQ(dunning_interest(dec(c.amount), dec(c.rate), c.days).round_dp(2).to_string(), c.rounded);
  }
}

// The defaults switch off fixed costs and interest, so each row names only what it is about.
DunningLevel level(CostMode mode, const char* fixed = "0", bool interest = false, const char* rate = "0") {
  DunningLevel l;
  l.cost_mode = mode;
  l.fixed_amount = dec(fixed);
  l.include_interest = interest;
  l.interest_rate = dec(rate);
  return l;
}

TEST(DunningCharges, CostsByModeAndInterest) {
  struct Case {
    const char* name;
    DunningLevel level;
    const char* open;
    std::int64_t days;
    const char* costs;
    const char* interest;
  };
  using enum CostMode;
  // The tie rows depend on the unrounded cost: 15% of 1000.30 is 150.045 and goes down to 150.04,
  // while 15% of 1000.10 is 150.015 and goes up to 150.02. Fixed costs are charged even with
  // nothing open, unlike the wik mode, and a negative fixed amount counts as zero. Interest
  // follows its own switch, independent of the cost mode.
  const Case cases[] = {
      {"none", level(none), "1234.56", 30, "0", "0"},
      {"wik", level(wik), "1234.56", 30, "185.18", "0"},
      {"wik_tie_to_even_down", level(wik), "1000.30", 0, "150.04", "0"},
      {"wik_tie_to_even_up", level(wik), "1000.10", 0, "150.02", "0"},
      {"wik_minimum", level(wik), "100", 0, "40", "0"},
      {"wik_nothing_open", level(wik, "0", true, "8"), "0", 30, "0", "0"},
      {"fixed_rounds_down", level(fixed, "15.125"), "100", 0, "15.12", "0"},
      {"fixed_rounds_up", level(fixed, "15.135"), "100", 0, "15.14", "0"},
      {"fixed_negative_is_zero", level(fixed, "-3"), "100", 0, "0", "0"},
      {"fixed_with_nothing_open", level(fixed, "15"), "0", 0, "15", "0"},
      {"interest_any_mode", level(none, "0", true, "8"), "1000", 30, "0", "6.58"},
      {"interest_off", level(wik, "0", false, "8"), "1000", 30, "150.00", "0"},
      {"interest_needs_days", level(none, "0", true, "8"), "1000", 0, "0", "0"},
      {"final_demand", level(wik, "0", true, "8"), "1000", 365, "150.00", "80.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DunningCharges charges = dunning_charges(c.level, dec(c.open), c.days);
    EXPECT_EQ(charges.costs.to_string(), c.costs);
    EXPECT_EQ(charges.interest.to_string(), c.interest);
  }
}

TEST(DunningCharges, ExtraTotalAndRange) {
  EXPECT_EQ(dunning_extra_total({dec("40.00"), dec("6.58")}).to_string(), "46.58");
  // Amount and rate are both so large that their product doesn't fit in a Decimal; this has to
  // surface as an ApiError rather than as a wrong amount.
  EXPECT_THROW(dunning_charges(level(CostMode::none, "0", true, "79228162514264337593543950335"),
                               dec("79228162514264337593543950335"), 30),
               core::ApiError);
}

TEST(DefaultDunningLevels, ThreeLevelsForTheCompany) {
  const auto levels = default_dunning_levels("adm-0001");
  // Has to stop the test on failure, because the loop below indexes the expected table by the
  // number of levels returned.
  ASSERT_EQ(levels.size(), 3u);
  struct Expected {
    std::int64_t ordinal;
    const char* name;
    std::int64_t days;
    CostMode mode;
    const char* fixed;
    bool interest;
    const char* rate;
  };
  const Expected expected[] = {
      {1, "Betalingsherinnering", 7, CostMode::none, "0", false, "0"},
      {2, "Aanmaning", 21, CostMode::fixed, "15", false, "0"},
      {3, "Laatste sommatie", 35, CostMode::wik, "0", true, "8"},
  };
  for (std::size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const DunningLevel& l = levels[i];
    EXPECT_EQ(l.company_id, "adm-0001");
    // The levels come back without an id, so they are not yet tied to stored records.
    EXPECT_EQ(l.id, "");
    EXPECT_EQ(l.ordinal, expected[i].ordinal);
    EXPECT_EQ(l.name, expected[i].name);
    EXPECT_EQ(l.days_after_due, expected[i].days);
    EXPECT_EQ(l.cost_mode, expected[i].mode);
    EXPECT_EQ(l.fixed_amount.to_string(), expected[i].fixed);  // whole numbers, no decimals
    EXPECT_EQ(l.include_interest, expected[i].interest);
    EXPECT_EQ(l.interest_rate.to_string(), expected[i].rate);
    EXPECT_TRUE(l.active);
  }
}

}  // namespace
}  // namespace kestrune::domain
