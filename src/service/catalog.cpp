/*
 * Checks catalog items and runs the store operations on them, reads through pool.read() and
 * changes through pool.write(). Creating and updating pass validate_catalog_item before the store
 * is touched, and refusals leave as ApiError. A change counts only once tx.commit() has run, so an
 * exception on the way there leaves the stored item as it was. The pool overload of create_item
 * wraps the one taking a Tx, which settles the id and leaves the commit to its caller.
 */
#include "service/catalog.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/decimal_field.hpp"
#include "storage/catalog_store.hpp"

namespace kestrune::service {

void validate_catalog_item(const domain::CatalogItem& item) {
  if (core::trim_white_space(item.description).empty())
    throw core::ApiError::validation("error.catalog.description_required");
  // Text that is no decimal gives an empty optional. Zero passes: "0" is accepted, "-1" and "abc"
  // are refused.
  auto price = domain::read_decimal_text(item.unit_price);
  if (!price || price->is_negative()) throw core::ApiError::validation("error.catalog.invalid_price");
}

namespace catalog {

std::vector<domain::CatalogItem> list_items(const storage::Pool& pool, const std::string& company_id,
                                            const std::optional<std::string>& search) {
  auto tx = pool.read();
  return storage::list_catalog_items(tx, company_id, search);
}

void visit_items(const storage::Pool& pool, const std::string& company_id,
                 const std::function<void(const domain::CatalogItem&)>& visit) {
  // This transaction stays open until the last `visit` has returned, so a slow visitor prolongs
  // it.
  auto tx = pool.read();
  storage::for_each_catalog_item(tx, company_id, visit);
}

std::string create_item(const storage::Pool& pool, const domain::CatalogItem& item) {
  // Checked before the write lock is asked for, so a refused item holds up no other save. The
  // overload below checks again because callers with their own transaction enter there.
  validate_catalog_item(item);
  // Under the write lock from the first statement on, so the existence check, the drawn id
  // and the insert cannot be overtaken by another save.
  auto tx = pool.write();
  std::string id = create_item(tx, item);
  tx.commit();
  return id;
}

std::string create_item(storage::Tx& tx, const domain::CatalogItem& item) {
  validate_catalog_item(item);
  domain::CatalogItem copy = item;
  // Trimming only decides whether an id was given: " A1 " is looked up and stored with its spaces,
  // while "  " counts as blank and draws a number.
  if (!core::trim_white_space(copy.id).empty()) {
    if (storage::catalog_item_exists(tx, copy.company_id, copy.id)) {
      throw core::ApiError::already_exists("CatalogItem", copy.id);
    }
  } else {
    copy.id = storage::next_catalog_item_id(tx, copy.company_id);
  }
  storage::insert_catalog_item(tx, copy);
  return copy.id;
}

void update_item(const storage::Pool& pool, const domain::CatalogItem& item) {
  validate_catalog_item(item);
  auto tx = pool.write();
  // Check and overwrite share the write transaction, so the item cannot be removed between the
  // two.
  if (!storage::catalog_item_exists(tx, item.company_id, item.id)) {
    throw core::ApiError::not_found("CatalogItem", item.id);
  }
  storage::update_catalog_item(tx, item);
  tx.commit();
}

domain::CatalogItem get_item(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.read();
  auto item = storage::get_catalog_item(tx, company_id, id);
  if (!item) throw core::ApiError::not_found("CatalogItem", id);
  return std::move(*item);
}

void delete_item(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  storage::delete_catalog_item(tx, company_id, id);
  tx.commit();
}

}  // namespace catalog
}  // namespace kestrune::service
