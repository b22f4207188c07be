// The recurring area: a company's invoice templates (list, read, save, delete) and the run
// that invoices the templates due today. All take the company from the query's `company_id`;
// a save body's own company_id is overwritten by it.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router recurring_router();

}  // namespace kestrune::api
