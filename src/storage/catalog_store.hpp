// Catalog items with their quantity tiers, bundle components and links to mandatory charges,
// in `catalog_items`, `catalog_tiers`, `catalog_components` and `catalog_item_charges`.
//
// Item id drawn by the store: "ART-" and the company's counter "catalog" padded with zeros to
// at least five digits (ART-00001, ART-123456).
//
// An item is written whole inside the caller's write transaction: its row, then its tiers,
// components and charge links, each list replacing the stored one (delete, then insert in
// list order). A failure anywhere rolls the whole write back, so the old children stay.
// Every failure is thrown as ApiError::storage carrying the database's text; a missing row is
// never an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/catalog.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// The company's items whose description contains `search` (white space trimmed; the
// database's LIKE, so ASCII letters match in any case and "%" and "_" are wildcards), ordered
// by description, each with its children. Absent or blank search: every item. Run it in a
// read transaction for one consistent snapshot.
std::vector<domain::CatalogItem> list_catalog_items(Tx& tx, const std::string& company_id,
                                                    const std::optional<std::string>& search);
// Every item of the company in the same order, without its children, each handed to `visit`
// as it is read (one record for every row: what `visit` leaves in it is overwritten).
void for_each_catalog_item(Tx& tx, const std::string& company_id,
                           const std::function<void(const domain::CatalogItem&)>& visit);
// The item with its children: tiers by min_qty, components in saved order, charge ids sorted.
std::optional<domain::CatalogItem> get_catalog_item(Tx& tx, const std::string& company_id, const std::string& id);
bool catalog_item_exists(Tx& tx, const std::string& company_id, const std::string& id);

// Draws the counter until the id names no item of the company (an item saved under an
// explicit id may already hold the next value). The draws count only if `tx` commits.
std::string next_catalog_item_id(Tx& tx, const std::string& company_id);

// Inserts the row (fails on an existing company and id) and the three child lists.
void insert_catalog_item(Tx& tx, const domain::CatalogItem& item);
// Overwrites the six item columns and replaces the three child lists. An item that does not
// exist changes no row; callers check `catalog_item_exists` first.
void update_catalog_item(Tx& tx, const domain::CatalogItem& item);
// Removes the item and its children; other items naming it as a component keep their rows.
void delete_catalog_item(Tx& tx, const std::string& company_id, const std::string& id);

}  // namespace kestrune::storage
