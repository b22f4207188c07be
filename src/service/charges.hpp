// Mandatory charges (recycling fees, deposits, shipping) of a company.
#pragma once

#include <string>
#include <vector>

#include "domain/catalog.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::charges {

// The company's charges ordered by name, inactive ones too.
std::vector<domain::Charge> list(const storage::Pool& pool, const std::string& company_id);

// Validates (domain::validate_charge) and saves the charge; answers its id. A blank id draws a
// new one; a given id replaces that charge of the company, or makes it.
std::string save(const storage::Pool& pool, const domain::Charge& charge);

// Removes the charge; catalog items keep their links to the id. A missing one changes nothing.
void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id);

}  // namespace kestrune::service::charges
