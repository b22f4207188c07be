/*
 * Maps catalog items to one parent table and three child tables, and back. Reads decode the parent
 * row by position and then, except in the streaming listing, fetch tiers, components and charge
 * links with one query each. Inserts and updates bind the same eight parameters and then rewrite
 * the child lists completely, so the item passed in must be complete. These steps span several
 * statements and rely on the caller's transaction to take effect together.
 */
#include "storage/catalog_store.hpp"

#include <SQLiteCpp/Statement.h>

#include <string_view>

#include "core/text.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sequences.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// The SELECTs, the positions in item_column and the parameter numbers in bind_item all follow this
// order, so a change here has to be carried through to bind_item and both write statements.
constexpr std::string_view kItemColumns =
    "company_id, id, kind, description, unit, unit_price, vat, price_includes_vat";

constexpr const char* kTiers =
    "SELECT min_qty, unit_price FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2 ORDER BY min_qty";
constexpr const char* kComponents =
    "SELECT component_item_id, quantity, description FROM catalog_components "
    "WHERE company_id = ?1 AND item_id = ?2 ORDER BY seq";
// Links carry no position of their own, so they come back sorted by charge id and not in the order
// they were saved.
constexpr const char* kChargeIds =
    "SELECT charge_id FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2 ORDER BY charge_id";

consteval row::Field item_column(const char* name) { return row::field_in(kItemColumns, name); }

// An item row (the columns above, by position) into `item`, reusing its room; children are
// left as they were. Lenient words: `kind` other than "product" gives service, `vat` other
// than a treatment word gives standard.
void read_catalog_item(const row::Row& row, domain::CatalogItem& item) {
  row::read_text(row, item_column("company_id"), item.company_id);
  row::read_text(row, item_column("id"), item.id);
  item.kind = row::word(row, item_column("kind"), domain::parse_item_kind);
  row::read_text(row, item_column("description"), item.description);
  row::read_optional_text(row, item_column("unit"), item.unit);
  row::read_text(row, item_column("unit_price"), item.unit_price);
  item.vat = row::word(row, item_column("vat"), domain::parse_vat_treatment);
  item.price_includes_vat = row::flag(row, item_column("price_includes_vat"));
}

// Starts from a fresh item, so the child lists are empty until load_children fills them.
domain::CatalogItem catalog_item_from_row(const row::Row& row) {
  domain::CatalogItem item;
  read_catalog_item(row, item);
  return item;
}

// Child decoders, columns read by name.
domain::PriceTier price_tier_from_row(const SQLite::Statement& row) {
  return {row::integer(row, "min_qty"), row::text(row, "unit_price")};
}

domain::BundleComponent bundle_component_from_row(const SQLite::Statement& row) {
  return {row::text(row, "component_item_id"), row::text(row, "quantity"), row::text(row, "description")};
}

// The `charge_id` of every remaining row of `rows`, in row order.
std::vector<std::string> charge_ids_from_rows(CachedStatement& rows) {
  // Steps the statement itself, so the caller must have bound it and not yet stepped it; otherwise
  // the rows already passed are missing from the result. No rows give an empty list.
  std::vector<std::string> ids;
  while (rows.executeStep()) ids.push_back(row::text(rows, "charge_id"));
  return ids;
}

// The children are read through the connection's kept statements: a list reads them for every
// item.
std::vector<domain::PriceTier> list_item_tiers(Tx& tx, const std::string& company_id, const std::string& item_id) {
  auto st = tx.statement(kTiers);
  st.bind(1, company_id);
  st.bind(2, item_id);
  std::vector<domain::PriceTier> tiers;
  while (st.executeStep()) tiers.push_back(price_tier_from_row(st));
  return tiers;
}

std::vector<domain::BundleComponent> list_item_components(Tx& tx, const std::string& company_id,
                                                          const std::string& item_id) {
  auto st = tx.statement(kComponents);
  st.bind(1, company_id);
  st.bind(2, item_id);
  std::vector<domain::BundleComponent> components;
  while (st.executeStep()) components.push_back(bundle_component_from_row(st));
  return components;
}

std::vector<std::string> list_item_charge_ids(Tx& tx, const std::string& company_id, const std::string& item_id) {
  auto st = tx.statement(kChargeIds);
  st.bind(1, company_id);
  st.bind(2, item_id);
  return charge_ids_from_rows(st);
}

// The children are read in this order: tiers, components, charge links.
void load_children(Tx& tx, const std::string& company_id, domain::CatalogItem& item) {
  // Each list is assigned, not appended to, so loading the same item again does not double its
  // children. The item's id must already be read.
  item.tiers = list_item_tiers(tx, company_id, item.id);
  item.components = list_item_components(tx, company_id, item.id);
  item.charge_ids = list_item_charge_ids(tx, company_id, item.id);
}

constexpr const char* kDeleteTiers = "DELETE FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2";
constexpr const char* kDeleteComponents = "DELETE FROM catalog_components WHERE company_id = ?1 AND item_id = ?2";
constexpr const char* kDeleteCharges = "DELETE FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2";

// Fits any statement whose ?1 is the company and ?2 the item id, which is why the three child
// deletes and the item delete share that numbering.
void run_for_item(SQLite::Database& db, const char* sql, const std::string& company_id, const std::string& id) {
  SQLite::Statement st(db, sql);
  st.bind(1, company_id);
  st.bind(2, id);
  st.exec();
}

// A repeated min_qty keeps the later tier of the list.
constexpr const char* kInsertTier =
    "INSERT OR REPLACE INTO catalog_tiers (company_id, item_id, min_qty, unit_price) VALUES (?1,?2,?3,?4)";

void replace_item_tiers(SQLite::Database& db, const domain::CatalogItem& item) {
  // Clearing first removes tiers that the new list no longer has. With 1 and 10 stored and 1 and 5
  // saved, the insert alone would leave 10 in place.
  run_for_item(db, kDeleteTiers, item.company_id, item.id);
  // Prepared once and run again for each tier.
  SQLite::Statement st(db, kInsertTier);
  for (const auto& tier : item.tiers) {
    st.bind(1, item.company_id);
    st.bind(2, item.id);
    st.bind(3, tier.min_qty);
    st.bind(4, tier.unit_price);
    st.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so without
    // this the second tier would fail.
    st.reset();
  }
}

// The position in the list (from 0) is the component's `seq`.
constexpr const char* kInsertComponent =
    "INSERT OR REPLACE INTO catalog_components (company_id, item_id, seq, component_item_id, quantity, "
    "description) VALUES (?1,?2,?3,?4,?5,?6)";

void replace_item_components(SQLite::Database& db, const domain::CatalogItem& item) {
  run_for_item(db, kDeleteComponents, item.company_id, item.id);
  SQLite::Statement st(db, kInsertComponent);
  std::int64_t seq = 0;
  for (const auto& component : item.components) {
    st.bind(1, item.company_id);
    st.bind(2, item.id);
    // Three components get 0, 1 and 2, and reading them by `seq` restores the saved order.
    // Numbering restarts at 0 on each save, which fits because the old rows have just been
    // deleted.
    st.bind(3, seq++);
    st.bind(4, component.item_id);
    st.bind(5, component.quantity);
    st.bind(6, component.description);
    st.exec();
    st.reset();
  }
}

// A charge id listed twice is stored once.
constexpr const char* kInsertCharge =
    "INSERT OR IGNORE INTO catalog_item_charges (company_id, item_id, charge_id) VALUES (?1,?2,?3)";

void replace_item_charges(SQLite::Database& db, const domain::CatalogItem& item) {
  run_for_item(db, kDeleteCharges, item.company_id, item.id);
  SQLite::Statement st(db, kInsertCharge);
  // Saving the ids B, A, B leaves two rows, which are read back as A, B.
  for (const auto& charge_id : item.charge_ids) {
    st.bind(1, item.company_id);
    st.bind(2, item.id);
    st.bind(3, charge_id);
    st.exec();
    st.reset();
  }
}

// An empty list in the item still runs its delete, so it clears what was stored.
void replace_children(SQLite::Database& db, const domain::CatalogItem& item) {
  replace_item_tiers(db, item);
  replace_item_components(db, item);
  replace_item_charges(db, item);
}

// Binds ?1 to ?8 in the order of the item column list.
void bind_item(SQLite::Statement& st, const domain::CatalogItem& item) {
  // ?1 and ?2 are plain columns in the insert but the search key in the update; keeping the
  // numbers equal lets both statements share this function.
  st.bind(1, item.company_id);
  st.bind(2, item.id);
  // The enums are stored as words, which read_catalog_item parses back.
  st.bind(3, std::string(domain::word(item.kind)));
  st.bind(4, item.description);
  bind_optional(st, 5, item.unit);
  st.bind(6, item.unit_price);
  st.bind(7, std::string(domain::word(item.vat)));
  bind_flag(st, 8, item.price_includes_vat);
}

}  // namespace

namespace {

// An empty ?2 switches the filter off. Otherwise the text may stand anywhere in the description:
// "bolt" finds "Steel Bolt M8".
const std::string kListItems = "SELECT " + std::string(kItemColumns) +
                               " FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR description "
                               "LIKE '%' || ?2 || '%') ORDER BY description";

}  // namespace

std::vector<domain::CatalogItem> list_catalog_items(Tx& tx, const std::string& company_id,
                                                    const std::optional<std::string>& search) {
  return with_storage_errors([&] {
    auto st = tx.statement(kListItems);
    st.bind(1, company_id);
    // An absent search and one of blanks alone both become empty text here, and "  bolt " is
    // searched as "bolt".
    st.bind(2, std::string(core::trim_white_space(search.value_or(""))));
    std::vector<domain::CatalogItem> items;
    while (st.executeStep()) items.push_back(catalog_item_from_row(st));
    // Children are fetched after the item rows have all been read. Each item costs three more
    // queries, so 50 items take 151 in total.
    for (auto& item : items) load_children(tx, company_id, item);
    return items;
  });
}

void for_each_catalog_item(Tx& tx, const std::string& company_id,
                           const std::function<void(const domain::CatalogItem&)>& visit) {
  with_storage_errors([&] {
    auto st = tx.statement(kListItems);
    st.bind(1, company_id);
    // This must be empty text, not NULL: with NULL neither side of the filter would be true and
    // the listing would return no rows.
    st.bind(2, std::string());
    domain::CatalogItem item;
    while (st.executeStep()) {
      // The child lists of the shared record are never filled, so `visit` sees them empty.
      read_catalog_item(st, item);
      visit(item);
    }
  });
}

std::optional<domain::CatalogItem> get_catalog_item(Tx& tx, const std::string& company_id, const std::string& id) {
  // Built on the first call and kept for later ones.
  static const std::string sql =
      "SELECT " + std::string(kItemColumns) + " FROM catalog_items WHERE company_id = ?1 AND id = ?2";
  return with_storage_errors([&]() -> std::optional<domain::CatalogItem> {
    auto st = tx.statement(sql);
    st.bind(1, company_id);
    st.bind(2, id);
    // Leaves before the child queries, so a missing item costs a single lookup.
    if (!st.executeStep()) return std::nullopt;
    auto item = catalog_item_from_row(st);
    load_children(tx, company_id, item);
    return item;
  });
}

constexpr const char* kExists = "SELECT 1 FROM catalog_items WHERE company_id = ?1 AND id = ?2";

bool catalog_item_exists(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kExists);
    st.bind(1, company_id);
    st.bind(2, id);
    // The row's presence is the whole answer; its value is not read.
    return st.executeStep();
  });
}

std::string next_catalog_item_id(Tx& tx, const std::string& company_id) {
  for (;;) {
    // A draw of 7 gives ART-00007. If the company already uses that id, the loop draws 8 and tries
    // ART-00008, so taken numbers are passed over for good once the transaction commits.
    std::string id = "ART-" + pad_counter(next_sequence(tx, company_id, "catalog"), 5);
    if (!catalog_item_exists(tx, company_id, id)) return id;
  }
}

constexpr const char* kInsertItem =
    "INSERT INTO catalog_items (company_id, id, kind, description, unit, unit_price, vat, price_includes_vat) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";

void insert_catalog_item(Tx& tx, const domain::CatalogItem& item) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertItem);
    bind_item(st, item);
    // Runs before the children are touched: if the company already has this id, the insert throws
    // here and the existing item's lists are not replaced.
    st.exec();
    replace_children(tx.db(), item);
  });
}

// Company and id are matched but never set, so an update cannot rename an item or move it to
// another company.
constexpr const char* kUpdateItem =
    "UPDATE catalog_items SET kind = ?3, description = ?4, unit = ?5, unit_price = ?6, vat = ?7, "
    "price_includes_vat = ?8 WHERE company_id = ?1 AND id = ?2";

void update_catalog_item(Tx& tx, const domain::CatalogItem& item) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpdateItem);
    bind_item(st, item);
    st.exec();
    // The lists are rewritten even when just a price changed. An item taken from
    // for_each_catalog_item has empty lists, and saving it here would erase the stored children.
    replace_children(tx.db(), item);
  });
}

constexpr const char* kDeleteItem = "DELETE FROM catalog_items WHERE company_id = ?1 AND id = ?2";

void delete_catalog_item(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    // Child rows go before the item row, so no step leaves them pointing at an item already gone.
    // An unknown id deletes nothing and is not an error.
    run_for_item(tx.db(), kDeleteTiers, company_id, id);
    run_for_item(tx.db(), kDeleteComponents, company_id, id);
    run_for_item(tx.db(), kDeleteCharges, company_id, id);
    run_for_item(tx.db(), kDeleteItem, company_id, id);
  });
}

}  // namespace kestrune::storage
