// What a reminder adds to an overdue invoice: collection costs by the level's cost mode and
// simple statutory interest, and the three levels every new company starts with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "domain/dunning.hpp"

namespace kestrune::domain {

struct DunningCharges {
  core::Decimal costs;     // rounded to 2 decimals, half to even
  core::Decimal interest;  // rounded to 2 decimals, half to even
};

// Costs: none 0, fixed the fixed amount (a negative one counts as 0), wik the statutory scale
// of the open amount. Interest only when the level includes it and days > 0. Each rounded on
// its own. Throws ApiError::internal only for amounts or rates beyond the decimal range.
DunningCharges dunning_charges(const DunningLevel& level, const core::Decimal& open, std::int64_t days_overdue);

// Dutch statutory scale for extrajudicial collection costs: 15 % of the first 2,500, 10 % of
// the next 2,500, 5 % of the next 5,000, 1 % of the next 190,000 and 0.5 % of the rest, then
// at least 40 and at most 6,775. An amount of 0 or less costs nothing. Not rounded.
core::Decimal wik_collection_costs(const core::Decimal& amount);

// amount x (rate / 100) x (days / 365), no compounding, a 365-day year also in leap years;
// 0 unless amount, rate and days are all positive. Not rounded.
core::Decimal dunning_interest(const core::Decimal& amount, const core::Decimal& yearly_rate_pct, std::int64_t days);

// costs + interest; both are already at cents.
core::Decimal dunning_extra_total(const DunningCharges& charges);

// Payment reminder after 7 days, a summons with fixed costs of 15 after 21, and a final
// demand with statutory costs and 8 % interest after 35; all active, ids left empty for the
// caller to draw.
std::vector<DunningLevel> default_dunning_levels(const std::string& company_id);

}  // namespace kestrune::domain
