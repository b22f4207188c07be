// The fixed catalogue of outbound connector providers. It is part of the program (no table,
// no setting): the front-end builds its integration forms from it, an integration's view
// takes its provider label from it, and saving an integration checks the provider against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::domain::connectors {

enum class Category : std::uint8_t { webshop, pos, payment, accounting };
constexpr std::array<std::string_view, 4> enum_words(std::type_identity<Category>) {
  return {"webshop", "pos", "payment", "accounting"};
}

// `available` and `beta` providers can be chosen for a new integration, `coming_soon` not.
enum class Status : std::uint8_t { available, beta, coming_soon };
constexpr std::array<std::string_view, 3> enum_words(std::type_identity<Status>) {
  return {"available", "beta", "coming_soon"};
}

enum class FieldKind : std::uint8_t { text, password, url, number, boolean };
constexpr std::array<std::string_view, 5> enum_words(std::type_identity<FieldKind>) {
  return {"text", "password", "url", "number", "bool"};
}

// One member of an integration's credentials or configuration object.
struct FieldDescriptor {
  std::string name;  // the member name in the stored object
  std::string label_key;
  FieldKind kind = FieldKind::text;
  bool secret = false;  // every password field, and only those
  std::optional<std::string> placeholder;
  std::optional<std::string> help_key;
};

struct ConnectorDescriptor {
  std::string kind;  // the word an integration stores as its provider
  std::string label_key;
  std::string description_key;
  Category category = Category::webshop;
  Status status = Status::available;
  std::optional<std::string> docs_url;
  std::vector<FieldDescriptor> credential_fields;
  std::vector<FieldDescriptor> config_fields;
};

// The five entries: woocommerce, shopify, lightspeed, mollie, stripe, in that order. Built
// anew at every call.
std::vector<ConnectorDescriptor> connector_catalog();

// The entry whose kind equals `provider` byte for byte (no trimming, case-sensitive), or none.
std::optional<ConnectorDescriptor> find_connector(std::string_view provider);

// True exactly for the provider words of the provider table (providers/provider.hpp),
// compared byte for byte.
bool is_supported_provider(std::string_view provider);

// One entry as the catalogue route answers it: members in name order, absent optional texts
// left out, and `implemented` (is_supported_provider of its kind).
nlohmann::json catalog_entry_json(const ConnectorDescriptor& entry);

}  // namespace kestrune::domain::connectors
