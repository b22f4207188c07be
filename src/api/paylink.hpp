// Payment pages at the company's provider: the office's route for a document, answering the
// page and the provider's id, and the customer's route under a share token, answering the
// page alone. `timeout` bounds each call to the provider.
#pragma once

#include <chrono>

#include "api/router.hpp"
#include "service/payment_links.hpp"

namespace kestrune::api {

Router paylink_router(std::chrono::milliseconds timeout = service::kPaymentProviderTimeout);

}  // namespace kestrune::api
