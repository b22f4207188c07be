// The VAT-number check of a relation against VIES. The relation and the setting are read on a
// connection that is given back before VIES is asked, so a slow service holds no database
// connection.
#pragma once

#include <chrono>
#include <string>

#include "deliver/vies.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

using deliver::VatCheckResult;

// Checks the stored tax_ident of the company's relation under the setting `vies_api_base`.
// Throws ApiError::not_found ("Relation"), ApiError::validation "error.vat_check.no_number"
// when it holds no usable number, and what deliver::check_vat_number throws.
VatCheckResult check_relation_vat(const storage::Pool& pool, const std::string& company_id,
                                  const std::string& relation_id, std::chrono::milliseconds timeout);

}  // namespace kestrune::service
