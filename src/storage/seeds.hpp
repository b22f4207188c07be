// The rows every database holds before the server takes requests, written at each start:
// companies "default" and "system" (ensure_company), the seeded settings of company
// "default", its default dunning levels, and on a first start an administrator. Repeating
// any step changes nothing that is already there.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// Inserts every seeded setting of company "default" that is missing, one statement each;
// existing rows keep their values. Throws ApiError::storage at the first failure.
void seed_settings(const Pool& pool);

// Inserts the default dunning levels for a company that has no level at all, each with the
// next value of its counter "dunning_level" as id ("0001"). Throws ApiError::storage.
void seed_dunning_defaults(const Pool& pool, const std::string& company_id);
// The same inside the caller's write transaction (a company created with its levels).
void seed_dunning_defaults(Tx& tx, const std::string& company_id);

// While `users` is empty: creates "admin" in group "Admin" with `configured_password`, or
// with a generated password that is written once to `console` (never to the log). Users
// that cannot be counted make no administrator. Never throws: failures are logged.
void bootstrap_admin(const Pool& pool, const std::optional<std::string>& configured_password,
                     std::ostream& console);

}  // namespace kestrune::storage
