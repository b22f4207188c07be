// The check of a relation's stored VAT number against the EU VIES service. A look-up only:
// nothing is written or kept.
#pragma once

#include <chrono>

#include "api/router.hpp"

namespace kestrune::api {

// POST /api/v1/relations/:id/check-vat. `timeout` bounds the whole VIES exchange (tests
// shorten it).
Router vat_check_router(std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kestrune::api
