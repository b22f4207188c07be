// The SEPA direct-debit route: POST /api/v1/sepa/direct-debit answers a pain.008 file of the
// chosen invoices as a download. The query's `company_id`, when present (even blank), wins
// over the body's.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router sepa_router();

}  // namespace kestrune::api
