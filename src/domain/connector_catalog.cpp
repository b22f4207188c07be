/*
 * Builds a fixed list of connector descriptors in code and turns a descriptor into JSON. Two small
 * builders derive the label keys, description keys and secret flags from the name or kind, so an
 * entry spells out only what is particular to it. Lookup by kind walks a freshly built list.
 * Whether a provider counts as implemented is asked of the separate provider table, so listing an
 * entry here does not make it supported.
 */
#include "domain/connector_catalog.hpp"

#include "core/enum_words.hpp"
#include "domain/providers/provider.hpp"

namespace kestrune::domain::connectors {
namespace {

// field("api_key", FieldKind::password) gets the label key "conn.field.api_key" and is marked
// secret; any other kind leaves the mark off.
FieldDescriptor field(std::string name, FieldKind kind, std::optional<std::string> placeholder = std::nullopt,
                      std::optional<std::string> help_key = std::nullopt) {
  // Built before the return statement moves `name` away.
  std::string label = "conn.field." + name;
  return {std::move(name),        std::move(label),   kind, kind == FieldKind::password,
          std::move(placeholder), std::move(help_key)};
}

ConnectorDescriptor entry(std::string kind, Category category, Status status, std::string docs_url,
                          std::vector<FieldDescriptor> credentials, std::vector<FieldDescriptor> config) {
  // `kind` is copied, not moved: the initialisers run from left to right, and the two keys after
  // it still need the text. "stripe" gives "conn.stripe" and "conn.stripe_desc".
  return {kind,   "conn." + kind,      "conn." + kind + "_desc", category,
          status, std::move(docs_url), std::move(credentials),   std::move(config)};
}

nlohmann::json field_json(const FieldDescriptor& f) {
  nlohmann::json o = {
      {"kind", core::word_of(f.kind)}, {"label_key", f.label_key}, {"name", f.name}, {"secret", f.secret}};
  // nlohmann::json sorts object members by key, so these two land in name order although they are
  // added last. A front-end sees an absent text as a missing member, not as null.
  if (f.help_key) o["help_key"] = *f.help_key;
  if (f.placeholder) o["placeholder"] = *f.placeholder;
  return o;
}

nlohmann::json fields_json(const std::vector<FieldDescriptor>& fields) {
  // Starts as an explicit array so that an empty field list comes out as []; a default-constructed
  // json would be null.
  auto array = nlohmann::json::array();
  for (const auto& f : fields) array.push_back(field_json(f));
  return array;
}

}  // namespace

std::vector<ConnectorDescriptor> connector_catalog() {
  // Shopify keeps its shop address under `base_url` like the other shops; only its label
  // tells the user it is the shop's own domain.
  FieldDescriptor shop_url = field("base_url", FieldKind::url, "https://mijn-winkel.myshopify.com");
  shop_url.label_key = "conn.field.shop_url";

  std::vector<ConnectorDescriptor> catalog;
  catalog.push_back(entry(
      "woocommerce", Category::webshop, Status::available, "https://woocommerce.github.io/woocommerce-rest-api-docs/",
      {field("consumer_key", FieldKind::text), field("consumer_secret", FieldKind::password)},
      {field("base_url", FieldKind::url, "https://winkel.voorbeeld.nl"), field("mark_paid", FieldKind::boolean)}));
  catalog.push_back(entry("shopify", Category::webshop, Status::available, "https://shopify.dev/docs/api/admin-rest",
                          {field("access_token", FieldKind::password)},
                          {shop_url, field("mark_paid", FieldKind::boolean)}));
  catalog.push_back(entry("lightspeed", Category::pos, Status::beta, "https://developers.lightspeedhq.com/",
                          {field("api_token", FieldKind::password)},
                          {field("base_url", FieldKind::url, "https://api.lightspeedapp.com")}));
  catalog.push_back(entry("mollie", Category::payment, Status::available,
                          "https://docs.mollie.com/reference/list-payments", {field("api_key", FieldKind::password)},
                          {field("api_base", FieldKind::url, std::nullopt, "conn.help.api_base")}));
  catalog.push_back(entry("stripe", Category::payment, Status::available, "https://docs.stripe.com/api/charges/list",
                          {field("secret_key", FieldKind::password)},
                          {field("api_base", FieldKind::url, std::nullopt, "conn.help.api_base_stripe")}));
  return catalog;
}

std::optional<ConnectorDescriptor> find_connector(std::string_view provider) {
  for (auto& e : connector_catalog()) {
    // The list belongs to this call alone, so the match can be moved out instead of copied.
    if (e.kind == provider) return std::move(e);
  }
  return std::nullopt;
}

// Does not consult connector_catalog, so a word that find_connector knows may still be unsupported
// here.
bool is_supported_provider(std::string_view provider) { return providers::find_provider(provider) != nullptr; }

nlohmann::json catalog_entry_json(const ConnectorDescriptor& e) {
  nlohmann::json o = {{"category", core::word_of(e.category)},
                      {"config_fields", fields_json(e.config_fields)},
                      {"credential_fields", fields_json(e.credential_fields)},
                      {"description_key", e.description_key},
                      {"implemented", is_supported_provider(e.kind)},
                      {"kind", e.kind},
                      {"label_key", e.label_key},
                      {"status", core::word_of(e.status)}};
  if (e.docs_url) o["docs_url"] = *e.docs_url;
  return o;
}

}  // namespace kestrune::domain::connectors
