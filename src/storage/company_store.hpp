// The companies (administrations) of the one database. "default" holds the default
// settings and is the company of requests that name none; "system" is internal and left out
// of every listing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct Company {
  std::string id;
  std::string name;
};

// Inserts the company unless its id exists (an existing company keeps its name). Returns 1
// for a new company, 0 otherwise. Throws ApiError::storage.
int ensure_company(Tx& tx, const std::string& id, const std::string& name);

// Every company but "system", ordered by name (byte order). Throws ApiError::storage.
std::vector<Company> list_companies(Tx& tx);

// The company's name (an empty name stays empty), or none when the company has no row.
// Throws ApiError::storage.
std::optional<std::string> get_company_name(Tx& tx, const std::string& company_id);

// The ids of every company but "system", in the order the database returns them.
// Throws ApiError::storage.
std::vector<std::string> list_company_ids(Tx& tx);

// Renames the company; returns the rows changed (0 for an unknown company, which is not
// created). Throws ApiError::storage.
int set_company_name(Tx& tx, const std::string& company_id, const std::string& name);

}  // namespace kestrune::storage
