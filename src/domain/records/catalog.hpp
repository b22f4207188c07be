// JSON records of the catalog: items with their tiers and bundle components, charges, and
// the body of the catalog CSV import. `min_qty` is the one member of this area that travels
// as a JSON number; prices and quantities are strings kept as text.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "domain/catalog.hpp"

namespace kestrune::domain {

// Body of the catalog CSV import ("ImportBody"). A present `company_id` wins over the query
// parameter; absent, null or blank means company "default" (resolve_company).
struct CatalogImportBody {
  std::optional<std::string> company_id;
  std::string content;  // the whole CSV text

  bool operator==(const CatalogImportBody&) const = default;
};

inline auto record_table(std::type_identity<PriceTier>) {
  using T = PriceTier;
  return core::record<T>("PriceTier", core::required("min_qty", &T::min_qty),
                         core::required("unit_price", &T::unit_price));
}

// `item_id` is the JSON name; the catalog_components column is `component_item_id`.
inline auto record_table(std::type_identity<BundleComponent>) {
  using C = BundleComponent;
  return core::record<C>("BundleComponent", core::required("item_id", &C::item_id),
                         core::required("quantity", &C::quantity), core::defaulted("description", &C::description));
}

// `kind` and `vat` are required although their columns have defaults.
inline auto record_table(std::type_identity<CatalogItem>) {
  using I = CatalogItem;
  return core::record<I>("CatalogItem", core::defaulted("company_id", &I::company_id), core::defaulted("id", &I::id),
                         core::required("kind", &I::kind), core::required("description", &I::description),
                         core::optional_field("unit", &I::unit), core::required("unit_price", &I::unit_price),
                         core::required("vat", &I::vat),
                         core::defaulted("price_includes_vat", &I::price_includes_vat, false),
                         core::defaulted("tiers", &I::tiers), core::defaulted("components", &I::components),
                         core::defaulted("charge_ids", &I::charge_ids));
}

// A missing `kind` is fixed and a missing `active` true.
inline auto record_table(std::type_identity<Charge>) {
  using C = Charge;
  return core::record<C>("Charge", core::defaulted("company_id", &C::company_id), core::defaulted("id", &C::id),
                         core::required("name", &C::name), core::defaulted("kind", &C::kind, ChargeKind::fixed),
                         core::required("amount", &C::amount), core::required("vat", &C::vat),
                         core::optional_field("country", &C::country), core::defaulted("active", &C::active, true));
}

inline auto record_table(std::type_identity<CatalogImportBody>) {
  using B = CatalogImportBody;
  return core::record<B>("ImportBody", core::nullable("company_id", &B::company_id),
                         core::required("content", &B::content));
}

// Every member present, the lists in the order held; absent `unit` and `country` as null.
inline nlohmann::json serialize_catalog_item(const CatalogItem& item) { return core::to_json(item); }
inline nlohmann::json serialize_charge(const Charge& charge) { return core::to_json(charge); }

}  // namespace kestrune::domain
