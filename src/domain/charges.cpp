/*
 * Stops at the first rule a charge breaks, name before amount; the amount is parsed only to see
 * whether it reads, and the value is dropped.
 */
#include "domain/charges.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/decimal_field.hpp"

namespace kestrune::domain {

void validate_charge(const Charge& charge) {
  if (core::trim_white_space(charge.name).empty()) throw core::ApiError::validation("error.charge.name_required");
  if (!read_decimal_text(charge.amount)) throw core::ApiError::validation("error.charge.invalid_amount");
}

}  // namespace kestrune::domain
