// The paid status of a numbered document, derived from its gross total and the sum of its
// payments (neither the paid nor the open amount is ever stored):
//
//   gross      paid                   status
//   > 0        >= gross               paid
//   > 0        > 0 and < gross        partially_paid
//   <= 0       > 0                    partially_paid   (a zero or negative total never is paid)
//   any        <= 0                   the current status, unchanged
#pragma once

#include "core/decimal.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

InvoiceStatus paid_status(const core::Decimal& gross, const core::Decimal& paid, InvoiceStatus current);

}  // namespace kestrune::domain
