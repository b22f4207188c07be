/*
 * Throws the validation error for the given key, copied from the view into a string.
 */
#include "domain/decimal_field.hpp"

#include <string>

#include "core/api_error.hpp"

namespace kestrune::domain {

void refuse_decimal_field(std::string_view key) { throw core::ApiError::validation(std::string(key)); }

}  // namespace kestrune::domain
