// The dunning area: a company's levels and reminder texts, the overdue list and, per invoice,
// the reminder preview, the letter and the send. All take the company from the query's
// `company_id`, except the send, which reads it from its body.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router dunning_router();

}  // namespace kestrune::api
