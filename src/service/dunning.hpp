// Reading a company's dunning procedure for the reminder rules.
#pragma once

#include <string>
#include <vector>

#include "domain/dunning.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The company's own levels by ordinal; no fallback to company "default" and no default
// levels when it has none. Throws ApiError::storage.
std::vector<domain::DunningLevel> load_dunning_levels(const storage::Pool& pool, const std::string& company_id);

}  // namespace kestrune::service
