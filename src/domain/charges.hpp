// The rule every saved charge passes. A charge's amount is a money amount or a percentage by
// its kind; neither sign nor range is limited (a refund charge may be negative, a surcharge
// above 100 %), so only readability is checked.
#pragma once

#include "domain/catalog.hpp"

namespace kestrune::domain {

// Refuses, in this order: a name blank after trimming ("error.charge.name_required"); an
// amount that reads as no decimal, plain or scientific ("error.charge.invalid_amount").
// The record is not changed.
void validate_charge(const Charge& charge);

}  // namespace kestrune::domain
