// Percent-encoding of URL parts, form fields and RFC 2231 parameters; each caller names the
// characters its place lets through as they are.
#pragma once

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace kestrune::core {

// Every byte but the ASCII letters, digits and the characters of `kept` becomes "%" and two
// upper-case hexadecimal digits; with PlusSign::blank a blank becomes "+" (form encoding).
std::string percent_encode(std::string_view text, std::string_view kept, PlusSign plus = PlusSign::literal);

}  // namespace kestrune::core
