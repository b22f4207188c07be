// Sending an invoice to the company's Peppol access point.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router peppol_router();

}  // namespace kestrune::api
