/*
 * Works out what a reminder adds to an open amount. dunning_charges picks the costs by mode, adds
 * interest when the level asks for it, and rounds both as its last step; the scale and interest
 * functions it calls return unrounded values. It also turns a decimal overflow into an ApiError,
 * which direct callers of those two functions do not get.
 */
#include "domain/dunning_charges.hpp"

#include <array>
#include <stdexcept>

#include "core/api_error.hpp"

namespace kestrune::domain {

using core::Decimal;

namespace {

// Builds a fraction from whole numbers, so no floating-point value enters the money. The
// denominator must not be 0.
Decimal ratio(std::int64_t numerator, std::int64_t denominator) {
  return Decimal::from_int(numerator) / Decimal::from_int(denominator);
}

// The larger of the two; the floor wins a tie, as it keeps its own scale.
Decimal at_least(const Decimal& value, const Decimal& floor) { return value > floor ? value : floor; }
Decimal at_most(const Decimal& value, const Decimal& ceiling) { return value <= ceiling ? value : ceiling; }

}  // namespace

Decimal wik_collection_costs(const Decimal& amount) {
  // Must come before the floor below, which would otherwise charge 40 on an amount of 0 or less.
  if (!amount.is_positive()) return Decimal();

  struct Band {
    std::int64_t width;  // 0: no upper bound
    std::int64_t rate_numerator;
    std::int64_t rate_denominator;
  };
  // Widths, not upper limits, in ascending order: together the bounded bands cover the first
  // 200,000.
  static constexpr std::array<Band, 5> kBands{{
      {2'500, 15, 100},
      {2'500, 10, 100},
      {5'000, 5, 100},
      {190'000, 1, 100},
      {0, 5, 1000},
  }};

  Decimal total;
  Decimal remaining = amount;
  for (const Band& band : kBands) {
    if (!remaining.is_positive()) break;
    Decimal part = remaining;
    if (band.width != 0) {
      const Decimal width = Decimal::from_int(band.width);
      if (width < part) part = width;
    }
    // Each band takes its share off the remainder: 3,000 gives 2,500 at 15 % (375) plus 500 at 10
    // % (50), so 425.
    total += part * ratio(band.rate_numerator, band.rate_denominator);
    remaining -= part;
  }
  // An amount of 100 yields 15 and is lifted to 40; the scale itself reaches 6,775 at 1,000,000.
  return at_most(at_least(total, Decimal::from_int(40)), Decimal::from_int(6'775));
}

Decimal dunning_interest(const Decimal& amount, const Decimal& yearly_rate_pct, std::int64_t days) {
  if (!amount.is_positive() || !yearly_rate_pct.is_positive() || days <= 0) return Decimal();
  // 1,000 at 8 % over 30 days gives 80 x 30 / 365, about 6.58.
  return (amount * (yearly_rate_pct / Decimal::from_int(100))) * ratio(days, 365);
}

DunningCharges dunning_charges(const DunningLevel& level, const Decimal& open, std::int64_t days_overdue) {
  try {
    Decimal costs;
    switch (level.cost_mode) {
      case CostMode::none: break;
      case CostMode::fixed: costs = at_least(level.fixed_amount, Decimal()); break;
      case CostMode::wik: costs = wik_collection_costs(open); break;
    }
    Decimal interest;
    if (days_overdue > 0 && level.include_interest)
      interest = dunning_interest(open, level.interest_rate, days_overdue);
    // Rounded separately so that their sum equals the two printed figures added up.
    return {costs.round_dp(2), interest.round_dp(2)};
  } catch (const std::overflow_error& e) {
    throw core::ApiError::internal("dunning charges beyond the decimal range", {e.what()});
  }
}

Decimal dunning_extra_total(const DunningCharges& charges) { return charges.costs + charges.interest; }

std::vector<DunningLevel> default_dunning_levels(const std::string& company_id) {
  auto level = [&](std::int64_t ordinal, const char* name, std::int64_t days, CostMode mode, std::int64_t fixed,
                   bool interest, std::int64_t rate) {
    DunningLevel l;
    l.company_id = company_id;
    l.ordinal = ordinal;
    l.name = name;
    l.days_after_due = days;
    l.cost_mode = mode;
    l.fixed_amount = Decimal::from_int(fixed);
    l.include_interest = interest;
    l.interest_rate = Decimal::from_int(rate);
    l.active = true;
    return l;
  };
  // Ordinals start at 1 because the automatic choice treats an empty log as 0 and looks above it.
  return {
      level(1, "Betalingsherinnering", 7, CostMode::none, 0, false, 0),
      level(2, "Aanmaning", 21, CostMode::fixed, 15, false, 0),
      level(3, "Laatste sommatie", 35, CostMode::wik, 0, true, 8),
  };
}

}  // namespace kestrune::domain
