// The one reading of decimal text in the rules: Unicode white space trimmed at both ends,
// then plain notation ("-1_000.50", ".5"), and scientific notation ("1.5e2") only when the
// plain reading fails and the text holds an e or E. A decimal comma never reads.
#pragma once

#include <optional>
#include <string_view>

#include "core/decimal.hpp"
#include "core/text.hpp"

namespace kestrune::domain {

// Empty when the text is no decimal (stored-value readers fall back on their own).
inline std::optional<core::Decimal> read_decimal_text(std::string_view text) {
  return core::Decimal::parse(core::trim_white_space(text));
}

// Throws ApiError::validation(key).
[[noreturn]] void refuse_decimal_field(std::string_view key);

// Throws ApiError::validation(key) when the text is no decimal.
inline core::Decimal parse_decimal_field(std::string_view text, std::string_view key) {
  if (auto value = read_decimal_text(text)) return *value;
  refuse_decimal_field(key);
}

}  // namespace kestrune::domain
