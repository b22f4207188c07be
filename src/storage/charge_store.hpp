// Mandatory charges (recycling fees, deposits, shipping) in `charges`.
//
// Charge id drawn by the store: "CHG-" and the company's counter "charge" padded with zeros
// to at least four digits (CHG-0001, CHG-12345).
// Every failure is thrown as ApiError::storage carrying the database's text.
#pragma once

#include <string>
#include <vector>

#include "domain/catalog.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// Saves a charge and answers its id. A blank id (white space only) draws ids from the counter
// until one is free in the company and inserts the new row; the draws count only if `tx`
// commits. A given id is used untrimmed and replaces that row of the company as a whole.
std::string upsert_charge(Tx& tx, const domain::Charge& charge);

// The company's charges ordered by name (byte order, so "Z" before "a"), inactive ones too.
std::vector<domain::Charge> list_charges(Tx& tx, const std::string& company_id);

// Removes the charge; links of catalog items that name it stay. A missing id changes nothing.
void delete_charge(Tx& tx, const std::string& company_id, const std::string& id);

}  // namespace kestrune::storage
