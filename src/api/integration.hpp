// The integration interface under /api/v1/integration/: shops and tills push relations,
// catalog items, sales and till transactions, look sales up, turn orders into invoices and
// close till days, with an API key of one company. The session gate lets
// these paths through; every route here sits behind the API-key check instead, which single-
// user mode does not relax. A path below the prefix that no route matches is not checked and
// goes to the static fallback like any other unmatched path.
#pragma once

#include <functional>
#include <string>

#include "api/router.hpp"

namespace kestrune::api {

// What an accepted key hands the handler: the company that owns the key. No integration route
// reads a company from the query or body.
struct IntegrationCtx {
  std::string company_id;
};

using IntegrationHandler = std::function<Answer(Ctx&, const IntegrationCtx&)>;

// The API-key check around one handler. A refused key is answered 401
// {"error_key":"error.integration.unauthorized"} before the body is read; an accepted one has
// its use recorded and then runs `handler`, whose answer is returned unchanged.
Handler api_key_middleware(IntegrationHandler handler);

// The routes of the integration interface, each behind api_key_middleware.
Router integration_router();

}  // namespace kestrune::api
