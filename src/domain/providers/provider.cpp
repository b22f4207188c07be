/*
 * Finds a provider by a linear scan over pointers to the entries, which other files define; an
 * unknown name gives nullptr.
 */
#include "domain/providers/provider.hpp"

#include <array>

namespace kestrune::domain::providers {

const Provider* find_provider(std::string_view name) {
  static constexpr std::array<const Provider*, 5> kTable = {&kWooCommerce, &kShopify, &kLightspeed, &kMollie, &kStripe};
  for (const Provider* provider : kTable) {
    if (provider->name == name) return provider;
  }
  return nullptr;
}

}  // namespace kestrune::domain::providers
