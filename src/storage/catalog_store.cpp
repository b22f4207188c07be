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

constexpr std::string_view kItemColumns =
    "company_id, id, kind, description, unit, unit_price, vat, price_includes_vat";

constexpr const char* kTiers =
    "SELECT min_qty, unit_price FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2 ORDER BY min_qty";
constexpr const char* kComponents =
    "SELECT component_item_id, quantity, description FROM catalog_components "
    "WHERE company_id = ?1 AND item_id = ?2 ORDER BY seq";
constexpr const char* kChargeIds =
    "SELECT charge_id FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2 ORDER BY charge_id";

// Row decoders, columns read by name. Lenient words: `kind` other than "product" gives
// service, `vat` other than a treatment word gives standard. Children start empty.
domain::CatalogItem catalog_item_from_row(const SQLite::Statement& row) {
  domain::CatalogItem item;
  item.company_id = row::text(row, "company_id");
  item.id = row::text(row, "id");
  item.kind = row::word(row, "kind", domain::parse_item_kind);
  item.description = row::text(row, "description");
  item.unit = row::optional_text(row, "unit");
  item.unit_price = row::text(row, "unit_price");
  item.vat = row::word(row, "vat", domain::parse_vat_treatment);
  item.price_includes_vat = row::flag(row, "price_includes_vat");
  return item;
}

domain::PriceTier price_tier_from_row(const SQLite::Statement& row) {
  return {row::integer(row, "min_qty"), row::text(row, "unit_price")};
}

domain::BundleComponent bundle_component_from_row(const SQLite::Statement& row) {
  return {row::text(row, "component_item_id"), row::text(row, "quantity"), row::text(row, "description")};
}

// The `charge_id` of every remaining row of `rows`, in row order.
std::vector<std::string> charge_ids_from_rows(SQLite::Statement& rows) {
  std::vector<std::string> ids;
  while (rows.executeStep()) ids.push_back(row::text(rows, "charge_id"));
  return ids;
}

std::vector<domain::PriceTier> list_item_tiers(SQLite::Database& db, const std::string& company_id,
                                               const std::string& item_id) {
  SQLite::Statement st(db, kTiers);
  st.bind(1, company_id);
  st.bind(2, item_id);
  std::vector<domain::PriceTier> tiers;
  while (st.executeStep()) tiers.push_back(price_tier_from_row(st));
  return tiers;
}

std::vector<domain::BundleComponent> list_item_components(SQLite::Database& db, const std::string& company_id,
                                                          const std::string& item_id) {
  SQLite::Statement st(db, kComponents);
  st.bind(1, company_id);
  st.bind(2, item_id);
  std::vector<domain::BundleComponent> components;
  while (st.executeStep()) components.push_back(bundle_component_from_row(st));
  return components;
}

std::vector<std::string> list_item_charge_ids(SQLite::Database& db, const std::string& company_id,
                                              const std::string& item_id) {
  SQLite::Statement st(db, kChargeIds);
  st.bind(1, company_id);
  st.bind(2, item_id);
  return charge_ids_from_rows(st);
}

// The children are read in this order: tiers, components, charge links.
void load_children(SQLite::Database& db, const std::string& company_id, domain::CatalogItem& item) {
  item.tiers = list_item_tiers(db, company_id, item.id);
  item.components = list_item_components(db, company_id, item.id);
  item.charge_ids = list_item_charge_ids(db, company_id, item.id);
}

constexpr const char* kDeleteTiers = "DELETE FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2";
constexpr const char* kDeleteComponents = "DELETE FROM catalog_components WHERE company_id = ?1 AND item_id = ?2";
constexpr const char* kDeleteCharges = "DELETE FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2";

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
  run_for_item(db, kDeleteTiers, item.company_id, item.id);
  SQLite::Statement st(db, kInsertTier);
  for (const auto& tier : item.tiers) {
    st.bind(1, item.company_id);
    st.bind(2, item.id);
    st.bind(3, tier.min_qty);
    st.bind(4, tier.unit_price);
    st.exec();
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
  for (const auto& charge_id : item.charge_ids) {
    st.bind(1, item.company_id);
    st.bind(2, item.id);
    st.bind(3, charge_id);
    st.exec();
    st.reset();
  }
}

void replace_children(SQLite::Database& db, const domain::CatalogItem& item) {
  replace_item_tiers(db, item);
  replace_item_components(db, item);
  replace_item_charges(db, item);
}

// Binds ?1 to ?8 in the order of the item column list.
void bind_item(SQLite::Statement& st, const domain::CatalogItem& item) {
  st.bind(1, item.company_id);
  st.bind(2, item.id);
  st.bind(3, std::string(domain::word(item.kind)));
  st.bind(4, item.description);
  bind_optional(st, 5, item.unit);
  st.bind(6, item.unit_price);
  st.bind(7, std::string(domain::word(item.vat)));
  bind_flag(st, 8, item.price_includes_vat);
}

}  // namespace

std::vector<domain::CatalogItem> list_catalog_items(Tx& tx, const std::string& company_id,
                                                    const std::optional<std::string>& search) {
  static const std::string sql = "SELECT " + std::string(kItemColumns) +
                                 " FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR description "
                                 "LIKE '%' || ?2 || '%') ORDER BY description";
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), sql);
    st.bind(1, company_id);
    st.bind(2, std::string(core::trim_white_space(search.value_or(""))));
    std::vector<domain::CatalogItem> items;
    while (st.executeStep()) items.push_back(catalog_item_from_row(st));
    for (auto& item : items) load_children(tx.db(), company_id, item);
    return items;
  });
}

std::optional<domain::CatalogItem> get_catalog_item(Tx& tx, const std::string& company_id, const std::string& id) {
  static const std::string sql =
      "SELECT " + std::string(kItemColumns) + " FROM catalog_items WHERE company_id = ?1 AND id = ?2";
  return with_storage_errors([&]() -> std::optional<domain::CatalogItem> {
    SQLite::Statement st(tx.db(), sql);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    auto item = catalog_item_from_row(st);
    load_children(tx.db(), company_id, item);
    return item;
  });
}

constexpr const char* kExists = "SELECT 1 FROM catalog_items WHERE company_id = ?1 AND id = ?2";

bool catalog_item_exists(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kExists);
    st.bind(1, company_id);
    st.bind(2, id);
    return st.executeStep();
  });
}

std::string next_catalog_item_id(Tx& tx, const std::string& company_id) {
  for (;;) {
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
    st.exec();
    replace_children(tx.db(), item);
  });
}

constexpr const char* kUpdateItem =
    "UPDATE catalog_items SET kind = ?3, description = ?4, unit = ?5, unit_price = ?6, vat = ?7, "
    "price_includes_vat = ?8 WHERE company_id = ?1 AND id = ?2";

void update_catalog_item(Tx& tx, const domain::CatalogItem& item) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpdateItem);
    bind_item(st, item);
    st.exec();
    replace_children(tx.db(), item);
  });
}

constexpr const char* kDeleteItem = "DELETE FROM catalog_items WHERE company_id = ?1 AND id = ?2";

void delete_catalog_item(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    run_for_item(tx.db(), kDeleteTiers, company_id, id);
    run_for_item(tx.db(), kDeleteComponents, company_id, id);
    run_for_item(tx.db(), kDeleteCharges, company_id, id);
    run_for_item(tx.db(), kDeleteItem, company_id, id);
  });
}

}  // namespace kestrune::storage
