// The companies (administrations) of the database: listing and creating them. A new company
// gets the default dunning levels in the same write transaction.
#pragma once

#include <string>
#include <vector>

#include "storage/company_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::companies {

using storage::Company;

// Every company but "system", ordered by name.
std::vector<Company> list(const storage::Pool& pool);

// The ids of every company but "system".
std::vector<std::string> list_ids(const storage::Pool& pool);

// Creates a company named `name` (trimmed; ApiError::validation "error.company.name_required"
// when empty) and answers it with its drawn id.
Company create(const storage::Pool& pool, const std::string& name);

}  // namespace kestrune::service::companies
