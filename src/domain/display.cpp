/*
 * Builds display texts by plain string work and keeps no state between calls. An amount goes from
 * rounding to its digit text and from there to the grouped result. A VAT label takes the rate from
 * vat_rate and falls back to a word when there is none.
 */
#include "domain/display.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "domain/vat.hpp"

namespace kestrune::domain {

std::string format_amount(const core::Decimal& amount) {
  // The sign is read from the rounded value, so an amount that rounds to zero gets no minus.
  const core::Decimal rounded = amount.round_dp(2);
  const std::string digits = rounded.abs().to_string();

  const std::size_t point = digits.find('.');
  const std::string_view integer = std::string_view(digits).substr(0, point);
  // Without a point, substr above takes the whole text as integer part, and the decimals are
  // padded from empty: "1000" gives "1.000,00".
  std::string decimals = point == std::string::npos ? std::string() : digits.substr(point + 1);
  decimals.resize(2, '0');

  std::string out;
  out.reserve(integer.size() + integer.size() / 3 + 4);
  if (rounded.is_negative()) out.push_back('-');
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // Counts the digits still to come: for "1234567" that is 6 at i = 1 and 3 at i = 4, giving
    // "1.234.567".
    if (i != 0 && (integer.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(integer[i]);
  }
  out.push_back(',');
  out.append(decimals);
  return out;
}

void push_labeled_line(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
  const std::string_view trimmed = core::trim_white_space(value);
  if (trimmed.empty()) return;
  std::string line(label);
  line += trimmed;
  lines.push_back(std::move(line));
}

std::string vat_label(VatTreatment treatment, std::optional<std::string_view> oss_country) {
  if (auto rate = vat_rate(treatment, oss_country)) return rate->to_string() + "%";
  return treatment == VatTreatment::reverse ? "verlegd" : "vrij";
}

std::vector<std::string> quarter_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods) {
  std::vector<std::string> labels;
  labels.reserve(periods.size());
  for (const auto& [year, quarter] : periods) labels.push_back(fmt::format("{:04}-Q{}", year, quarter));
  return labels;
}

std::vector<std::string> month_labels(std::vector<std::pair<std::int32_t, std::int32_t>> periods) {
  std::vector<std::string> labels;
  labels.reserve(periods.size());
  for (const auto& [year, month] : periods) labels.push_back(fmt::format("{:04}-{:02}", year, month));
  return labels;
}

}  // namespace kestrune::domain
