// The five provider procedures behind run_sync: each reads its answer with its pure reader
// (domain/provider_readers.hpp) and hands the items to the imports one after the other.
#include <string>

#include "domain/provider_readers.hpp"
#include "service/connector_sync.hpp"

namespace kestrune::service {

namespace {

namespace dc = domain::connectors;

// Shops and tills: per usable item the relation first (it stays when the item has no lines),
// then the sale. The cursor moves past every item with an id, refused or imported.
SyncOutcome import_shop_items(const SyncEnv& env, const LoadedConnector& connector, std::vector<dc::ShopItem> items,
                              const char* note) {
  const std::string& provider = connector.integration.provider;
  SyncOutcome outcome;
  // Starting from the stored cursor makes a run without items, or without any item that has a
  // cursor, answer the old position instead of an empty one.
  outcome.new_cursor = connector.integration.last_cursor;
  for (auto& item : items) {
    if (!item.has_id) {
      ++outcome.skipped;
      continue;
    }
    // Set before the import is tried, so a refused item does not hold the cursor back. The last
    // item with a cursor decides, not the highest value, which makes the reader's order matter.
    if (item.cursor) outcome.new_cursor = item.cursor;
    // Tells two outcomes apart that both count as imported for import_or_skip: a sale that was
    // handed on, and an item of which only the relation was stored.
    bool without_lines = false;
    const bool imported = import_or_skip(outcome, provider, item.sale.external_ref, [&] {
      // Has to come before import_sale, which copies relation_id into the document.
      // upsert_relation commits by itself, so the relation also stays when the sale is refused.
      item.sale.relation_id = upsert_relation(env, connector.company_id, item.customer);
      without_lines = item.sale.lines.empty();
      if (!without_lines) import_sale(env, connector.company_id, item.sale);
    });
    // The refusal was already counted as skipped by import_or_skip; going on would count the item
    // twice.
    if (!imported) continue;
    if (without_lines) {
      ++outcome.skipped;
    } else {
      ++outcome.processed;
    }
  }
  // The note names imported items only. Of three orders, one imported, one without lines and one
  // refused, processed is 1, skipped is 2 and the note reads "1 orders".
  outcome.note = std::to_string(outcome.processed) + note;
  return outcome;
}

// Payment providers keep no cursor: every run reads the same window, and the claims decide
// what is new.
SyncOutcome import_payment_items(const SyncEnv& env, const LoadedConnector& connector,
                                 const std::vector<dc::PaymentItem>& items, const char* entity_type) {
  SyncOutcome outcome;
  for (const auto& item : items) {
    // Ignored items show up in neither count, unlike the skipped ones below.
    if (item.kind == dc::PaymentItem::Kind::ignored) continue;
    if (item.kind == dc::PaymentItem::Kind::skipped) {
      ++outcome.skipped;
      continue;
    }
    PaymentImport result = PaymentImport::known;
    const bool imported = import_or_skip(outcome, connector.integration.provider, item.payment.reference, [&] {
      result = import_payment(env, connector.company_id, entity_type, item.invoice_number, item.payment);
    });
    // A payment claimed in an earlier run is not counted either, so a run that meets only old
    // payments notes "0 betaling(en)".
    if (!imported || result == PaymentImport::known) continue;
    if (result == PaymentImport::unmatched) {
      ++outcome.skipped;
    } else {
      ++outcome.processed;
    }
  }
  outcome.note = std::to_string(outcome.processed) + " betaling(en)";
  return outcome;
}

// Each procedure joins its settings to a function that has a reader turn the JSON into items and
// gives these to one of the two import loops above.
const ProviderProcedure kWooCommerce{
    25, true, [](const SyncEnv& env, const LoadedConnector& c, const nlohmann::json& a) {
      return import_shop_items(env, c, dc::read_woocommerce_orders(a, c.config, env.clock.today()), " orders");
    }};
const ProviderProcedure kShopify{50, false, [](const SyncEnv& env, const LoadedConnector& c, const nlohmann::json& a) {
                                   return import_shop_items(
                                       env, c, dc::read_shopify_orders(a, c.config, env.clock.today()), " orders");
                                 }};
const ProviderProcedure kLightspeed{
    0, false, [](const SyncEnv& env, const LoadedConnector& c, const nlohmann::json& a) {
      return import_shop_items(env, c, dc::read_lightspeed_sales(a, env.clock.today()), " verkopen");
    }};
// The two payment procedures pass different entity types, which keeps their references apart: one
// claimed for the first is still new for the second.
const ProviderProcedure kMollie{100, false, [](const SyncEnv& env, const LoadedConnector& c, const nlohmann::json& a) {
                                  return import_payment_items(env, c, dc::read_mollie_payments(a, env.clock.today()),
                                                              "mollie_payment");
                                }};
const ProviderProcedure kStripe{100, false, [](const SyncEnv& env, const LoadedConnector& c, const nlohmann::json& a) {
                                  return import_payment_items(env, c, dc::read_stripe_charges(a, env.clock.today()),
                                                              "stripe_charge");
                                }};

}  // namespace

// The comparison is exact, case included: "shopify" finds its procedure, "Shopify" gives nullptr,
// so callers have to check. The pointers lead to constants that live as long as the program and
// are not to be freed.
const ProviderProcedure* find_procedure(std::string_view provider) {
  if (provider == "woocommerce") return &kWooCommerce;
  if (provider == "shopify") return &kShopify;
  if (provider == "lightspeed") return &kLightspeed;
  if (provider == "mollie") return &kMollie;
  if (provider == "stripe") return &kStripe;
  return nullptr;
}

}  // namespace kestrune::service
