// MT940 statements: tag lines (":20:", ":25:", ":28C:", ":61:", ":86:" and the rest) with
// their continuation lines. Each :61: transaction with the :86: details that follow it gives
// one StatementEntry; balances are not read. Several statements in one text read as one,
// all with the account of the first :25:.
#pragma once

#include <string_view>

#include "payments/statement.hpp"

namespace kestrune::payments {

// The statement, or kMalformedStatement when the text holds no tag starting with "61"
// (also an empty or blank text, and one whose lines end in lone carriage returns). A
// transaction whose value breaks its layout is left out with its details.
StatementRead parse_mt940(std::string_view text);

}  // namespace kestrune::payments
