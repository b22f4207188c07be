// MT940 statements: tag lines (":20:", ":25:", ":28C:", ":61:", ":86:" and the other field
// tags of MT940 and MT942) with their continuation lines; a line that begins with ":" but
// carries no such tag (":00:00/") is a continuation too. Each :61: transaction with the :86:
// details that follow it gives one StatementEntry. Of the balances only the opening one's
// currency is read: a line takes the currency of the last :60F: or :60M: before it ("EUR"
// before any). Several statements in one text read as one, all with the account of the
// first :25:, stored without the currency code behind it.
//
// Structured details (":86:/EREF/.../NAME/.../REMI/...") are read by their sub-field codes; a
// value runs up to the next "/" that begins a known code followed by "/", and a "/" at its
// end closes it. ING's "/CNTP/account/BIC/name/city/" gives the counterparty when no NAME or
// IBAN code stands beside it, and its payment texts "/REMI/USTD//text/" and
// "/REMI/STRD/CUR/reference/" give the description (and the reference). Synthetic references
// keep the input earlier versions hashed: the :25: value as written and the description as
// read by cutting at every "/", so a statement imported before gives the same references.
#pragma once

#include <string_view>

#include "payments/statement.hpp"

namespace kestrune::payments {

// The statement, or kMalformedStatement when the text holds no :61: tag
// (also an empty or blank text, and one whose lines end in lone carriage returns). A
// transaction whose value breaks its layout is left out with its details.
StatementRead parse_mt940(std::string_view text);

}  // namespace kestrune::payments
