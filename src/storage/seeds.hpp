// The rows every database holds before the server takes requests, written at each start:
// companies "default" and "system" (ensure_company), the seeded settings of company
// "default" and its default dunning levels. Repeating any step changes nothing that is
// already there. Each runs in the caller's write transaction and throws ApiError::storage.
#pragma once

#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// Inserts every seeded setting of company "default" that is missing; existing rows keep
// their values.
void seed_settings(Tx& tx);

// Inserts the default dunning levels for a company that has no level at all, each with the
// next value of its counter "dunning_level" as id ("0001").
void seed_dunning_defaults(Tx& tx, const std::string& company_id);

}  // namespace kestrune::storage
