// The catalog rules shared by every way of making or changing an item (the catalog routes,
// the CSV import, the integration intake): one validation and three operations over the
// catalog store. An item is always written whole in one write transaction, so a failure
// leaves the stored item and its children as they were.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/catalog.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Refuses, in this order: a description blank after trimming
// ("error.catalog.description_required"); a unit price that is no decimal or below zero
// ("error.catalog.invalid_price"). Nothing else is checked.
void validate_catalog_item(const domain::CatalogItem& item);

namespace catalog {

// The company's items whose description contains the trimmed search (all when absent or
// blank), ordered by description, each with its children.
std::vector<domain::CatalogItem> list_items(const storage::Pool& pool, const std::string& company_id,
                                            const std::optional<std::string>& search);
// Every item of the company by description, without its children, handed to `visit` as it is
// read in one read transaction: what the export writes.
void visit_items(const storage::Pool& pool, const std::string& company_id,
                 const std::function<void(const domain::CatalogItem&)>& visit);

// Validates and stores the item under its own company and answers its id: a blank id draws
// the next free "ART-" number; a given id is kept untrimmed and refused with AlreadyExists
// ("CatalogItem") when the company has it.
std::string create_item(const storage::Pool& pool, const domain::CatalogItem& item);
// The same inside the caller's write transaction (an item made together with other rows).
std::string create_item(storage::Tx& tx, const domain::CatalogItem& item);

// Validates and overwrites the stored item, its tiers, components and charge links replaced
// by the given lists; NotFound ("CatalogItem") when the company has no item with that id.
void update_item(const storage::Pool& pool, const domain::CatalogItem& item);

// The company's item with its children, or NotFound ("CatalogItem").
domain::CatalogItem get_item(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// Removes the item with its children; a missing one changes nothing. Other items naming it as
// a component keep their rows.
void delete_item(const storage::Pool& pool, const std::string& company_id, const std::string& id);

}  // namespace catalog
}  // namespace kestrune::service
