/*
 * Connects the CSV importer to the catalog operations for one pool and one company, so imported
 * rows pass the same validation and id rules as items saved in other ways.
 */
#include "service/catalog_import.hpp"

#include <optional>

#include "service/catalog.hpp"

namespace kestrune::service::catalog {

domain::CatalogImportResult import_csv(const storage::Pool& pool, const std::string& company_id,
                                       std::string_view content) {
  using domain::CatalogItem;
  // The lambdas capture by reference and are valid only during this call. Listing with nullopt
  // leaves out the search, so rows are matched against the whole catalog.
  return domain::import_catalog_csv(content, company_id,
                                    {
                                        .list_items = [&] { return list_items(pool, company_id, std::nullopt); },
                                        .create_item = [&](const CatalogItem& item) { return create_item(pool, item); },
                                        .update_item = [&](const CatalogItem& item) { update_item(pool, item); },
                                    });
}

}  // namespace kestrune::service::catalog
