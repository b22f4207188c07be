// Catalog items with their quantity tiers, bundle components and linked mandatory charges,
// and the charges themselves. Prices and quantities stay texts; the catalog rules check them.
// An item carries its children whole: a store writes the lists in place of the stored ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"

namespace kestrune::domain {

// From `min_qty` units on, the tier's unit price applies.
struct PriceTier {
  std::int64_t min_qty = 0;
  std::string unit_price;  // decimal text

  bool operator==(const PriceTier&) const = default;
};

// One catalog item inside a bundle (stored in column `component_item_id`).
struct BundleComponent {
  std::string item_id;
  std::string quantity;  // decimal text: units per bundle
  std::string description;

  bool operator==(const BundleComponent&) const = default;
};

struct CatalogItem {
  std::string company_id;
  std::string id;  // "ART-" and five digits; empty asks for the next one
  ItemKind kind = ItemKind::product;
  std::string description;
  std::optional<std::string> unit;
  std::string unit_price;  // decimal text; a bundle's package price
  VatTreatment vat = VatTreatment::standard;
  bool price_includes_vat = false;
  std::vector<PriceTier> tiers;
  std::vector<BundleComponent> components;  // an item with components is a bundle
  std::vector<std::string> charge_ids;      // mandatory charges added as lines of their own

  bool operator==(const CatalogItem&) const = default;
};

// A mandatory extra amount (recycling fee, deposit, shipping): a fixed amount or a percentage.
struct Charge {
  std::string company_id;
  std::string id;  // "CHG-" and four digits; allocated by the store
  std::string name;
  ChargeKind kind = ChargeKind::fixed;
  std::string amount;  // decimal text: the amount or the percentage
  VatTreatment vat = VatTreatment::standard;
  std::optional<std::string> country;
  bool active = true;

  bool operator==(const Charge&) const = default;
};

}  // namespace kestrune::domain
