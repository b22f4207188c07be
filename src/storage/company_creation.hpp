// Companies created through the interface: id "adm-" and eight lower-case hexadecimal
// digits (the first four bytes of a fresh random id), never "default" or "system".
#pragma once

#include <functional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// "adm-" followed by the first eight digits of core::new_id().
std::string draw_company_id();

// Creates a company named `name` with the default dunning levels, both in the caller's write
// transaction, and returns its id. An id that belongs to a company already is drawn again
// (from `draw`), so an existing company is never touched or answered. Throws
// ApiError::storage.
std::string create_company(Tx& tx, const std::string& name, const std::function<std::string()>& draw = draw_company_id);

}  // namespace kestrune::storage
