// The catalog CSV import against the stored catalog: the file's rows matched to the company's
// items and saved through the catalog rules, one item at a time.
#pragma once

#include <string>
#include <string_view>

#include "domain/catalog_csv.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::catalog {

// Imports `content` into `company_id` (domain::import_catalog_csv): each row is created or
// updated in a transaction of its own, so rows that succeeded stay when a later one fails.
// Throws the refusals of the file as a whole, and a failure to list the existing items.
domain::CatalogImportResult import_csv(const storage::Pool& pool, const std::string& company_id,
                                       std::string_view content);

}  // namespace kestrune::service::catalog
