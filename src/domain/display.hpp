// Display texts: amounts the way Dutch documents print money, the header lines and VAT column
// of printed documents, and the period labels of the revenue buckets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"  // parse_doc_lang

namespace kestrune::domain {

// Rounded half to even to cents, "." between groups of three integer digits, "," before
// exactly two decimals, "-" in front of a negative amount: 1234567.891 -> "1.234.567,89",
// -0.001 -> "0,00". No currency sign; callers put one in front.
std::string format_amount(const core::Decimal& amount);

// Appends the value trimmed of Unicode white space, after `label` ("BTW: " carries its own
// blank), unless the trimmed value is empty: the header lines of documents and letters.
void push_labeled_line(std::vector<std::string>& lines, std::string_view label, std::string_view value);

// The VAT column of a line: the rate of vat_rate without added decimals and "%" ("21%", "9%",
// "0%", "25.5%"), or "verlegd" for reverse charge and "vrij" for exempt.
std::string vat_label(VatTreatment treatment, std::optional<std::string_view> oss_country);

// (year, quarter) -> "2025-Q3"; the year zero-padded to at least four characters, a minus
// sign counting toward them ("0987-Q1"). Ranges are not checked.
std::vector<std::string> quarter_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods);
// (year, month) -> "2025-03"; the month zero-padded to two.
std::vector<std::string> month_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods);

}  // namespace kestrune::domain
