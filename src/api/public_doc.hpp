// Public links: the office's share route, and the routes under /api/v1/public/doc/:token that
// a customer reaches without a session (the view, the PDF and the acceptance of a quote; the
// payment request is in paylink.hpp). The token is the only credential there.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router public_doc_router();

}  // namespace kestrune::api
