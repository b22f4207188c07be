// Display texts: amounts the way Dutch documents print money, and the period labels of the
// revenue buckets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"  // parse_doc_lang

namespace kestrune::domain {

// Rounded half to even to cents, "." between groups of three integer digits, "," before
// exactly two decimals, "-" in front of a negative amount: 1234567.891 -> "1.234.567,89",
// -0.001 -> "0,00". No currency sign; callers put one in front.
std::string format_amount(const core::Decimal& amount);

// (year, quarter) -> "2025-Q3"; the year zero-padded to at least four characters, a minus
// sign counting toward them ("0987-Q1"). Ranges are not checked.
std::vector<std::string> quarter_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods);
// (year, month) -> "2025-03"; the month zero-padded to two.
std::vector<std::string> month_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods);

}  // namespace kestrune::domain
