// The catalog routes: items with their tiers, bundle components and charge links under
// /api/v1/catalog, the CSV import (POST /api/v1/catalog/import) and the CSV export
// (GET /api/v1/catalog/export.csv). The two file routes are literal segments and so win over
// /api/v1/catalog/:id: no item id "import" or "export.csv" is reachable by path.
//
// Every route but the import works in the company of the query's `company_id`; POST and PUT
// store the item under it whatever the body says. The import prefers the body's `company_id`.
#pragma once

#include "api/router.hpp"

namespace kestrune::api {

Router catalog_router();

}  // namespace kestrune::api
