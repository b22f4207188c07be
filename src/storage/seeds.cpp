#include "storage/seeds.hpp"

#include "domain/dunning_charges.hpp"
#include "storage/dunning_store.hpp"
#include "storage/settings_catalogue.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::storage {

void seed_settings(Tx& tx) {
  for (const auto& s : seeded_settings()) {
    insert_setting_if_missing(tx, "default", std::string(s.key), std::string(s.value), std::string(s.description));
  }
}

void seed_dunning_defaults(Tx& tx, const std::string& company_id) {
  if (!list_dunning_levels(tx, company_id).empty()) return;
  // The levels come without ids, so each draws the next free one.
  for (const auto& level : domain::default_dunning_levels(company_id)) upsert_dunning_level(tx, level);
}

}  // namespace kestrune::storage
