#include "domain/decimal_field.hpp"

#include <string>

#include "core/api_error.hpp"
#include "core/text.hpp"

namespace kestrune::domain {

std::optional<core::Decimal> read_decimal_text(std::string_view text) {
  return core::Decimal::parse(core::trim_white_space(text));
}

core::Decimal parse_decimal_field(std::string_view text, std::string_view key) {
  if (auto value = read_decimal_text(text)) return *value;
  throw core::ApiError::validation(std::string(key));
}

}  // namespace kestrune::domain
