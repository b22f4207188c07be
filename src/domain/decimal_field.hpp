// The one reading of decimal text in the rules: Unicode white space trimmed at both ends,
// then plain notation ("-1_000.50", ".5"), and scientific notation ("1.5e2") only when the
// plain reading fails and the text holds an e or E. A decimal comma never reads.
#pragma once

#include <optional>
#include <string_view>

#include "core/decimal.hpp"

namespace kestrune::domain {

// Empty when the text is no decimal (stored-value readers fall back on their own).
std::optional<core::Decimal> read_decimal_text(std::string_view text);

// Throws ApiError::validation(key) when the text is no decimal.
core::Decimal parse_decimal_field(std::string_view text, std::string_view key);

}  // namespace kestrune::domain
