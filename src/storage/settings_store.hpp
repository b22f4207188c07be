// Per-company settings: text values keyed by (company, key) in `settings`. A lookup takes the
// company's own row, else (for any other company) the row of company "default", else the
// caller's default. Values are stored and returned byte for byte; nothing is cached.
#pragma once

#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// Never fails: a failed query counts as a missing row, silently.
std::string get_setting(const Pool& pool, const std::string& company_id, const std::string& key,
                        const std::string& fallback);

// The same fallback for missing rows, but a failed query throws ApiError::storage instead of
// falling back: for the endpoints and credentials of outbound calls, which must not quietly
// go to company "default"'s peer.
std::string get_setting_checked(const Pool& pool, const std::string& company_id,
                                const std::string& key, const std::string& fallback);

// Insert-or-update of one row; an existing row keeps its description. Returns the rows
// changed. Throws ApiError::storage.
int set_setting(const Pool& pool, const std::string& company_id, const std::string& key,
                const std::string& value);

}  // namespace kestrune::storage
