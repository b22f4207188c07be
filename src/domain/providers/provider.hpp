// The table of the providers a connector integration can name. Each lives in a file of its
// own that holds everything the provider means to this system: its one list request, the
// members of its answer that are read and the records they become. The service runs an entry
// by what it is (service/connector_sync.hpp): a shop's or till's orders become relations and
// invoices, a payment provider's payments are booked on the invoices they name.
//
//   name         file            answer                      items
//   woocommerce  woocommerce.cpp [order, ...]                orders -> customer + sale
//   shopify      shopify.cpp     {"orders": [...]}           orders -> customer + sale
//   lightspeed   lightspeed.cpp  {"sales": [...]}            sales  -> customer + sale
//   mollie       mollie.cpp      {"_embedded": {"payments"}} payments, claimed as "mollie_payment"
//   stripe       stripe.cpp      {"data": [...]}             charges, claimed as "stripe_charge"
//
// Readers are pure: no database, no clock (today is passed in), no failure. Outside data is
// read by the lenient rules of reading.hpp, so a member of the wrong JSON type counts as
// absent and never fails a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/connector_items.hpp"
#include "domain/providers/requests.hpp"

namespace kestrune::domain::providers {

// One order or sale of a shop or till.
struct ShopItem {
  enum class Kind : std::uint8_t {
    no_id,      // skipped; nothing else of it was read
    withdrawn,  // cancelled, refunded or voided at the shop: skipped, no relation made
    sale,       // the customer's relation, then the sale; a sale without lines is skipped
  };
  Kind kind = Kind::no_id;
  std::string id;                     // the provider's id as text
  std::optional<std::string> cursor;  // the cursor member's text, when the item carries one
  ExternalCustomer customer;
  ExternalSale sale;  // relation_id left empty

  bool operator==(const ShopItem&) const = default;
};

// One payment or charge of a payment provider.
struct PaymentItem {
  enum class Kind : std::uint8_t {
    ignored,  // not paid, not succeeded or not captured: neither processed nor skipped
    no_id,    // skipped
    usable,
  };
  Kind kind = Kind::ignored;
  std::optional<std::string> invoice_number;  // the document it names, when it names one
  std::string currency;                       // upper-cased; empty when it names none
  ExternalPayment payment;                    // invoice_id left empty; reference = the provider's id

  bool operator==(const PaymentItem&) const = default;
};

struct Provider {
  std::string_view name;    // the word an integration stores, compared byte for byte
  std::string_view note;    // follows the processed count in a run's note
  bool answer_is_array;     // the answer must be a JSON array; else any JSON value will do
  std::uint32_t page_size;  // asked for by a run where the provider takes one
  // The GET of the first list page from `cursor` on (shops and tills; payment providers read
  // none), with its authentication. Throws "error.connector.base_url_required" for a shop
  // or till without its address.
  ListRequest (*request)(const nlohmann::json& config, const nlohmann::json& credentials,
                         const std::optional<std::string>& cursor, std::uint32_t page_size);
  // A shop's or till's items; nullptr for a payment provider.
  std::vector<ShopItem> (*read_orders)(const nlohmann::json& answer, const nlohmann::json& config,
                                       std::chrono::year_month_day today);
  // A payment provider's items and the entity type their references are claimed under;
  // nullptr and "" for a shop or till.
  std::vector<PaymentItem> (*read_payments)(const nlohmann::json& answer, std::chrono::year_month_day today);
  std::string_view claim_type;
};

extern const Provider kWooCommerce;
extern const Provider kShopify;
extern const Provider kLightspeed;
extern const Provider kMollie;
extern const Provider kStripe;

// The entry whose name equals `name` byte for byte (no trimming, case-sensitive), or nullptr.
const Provider* find_provider(std::string_view name);

}  // namespace kestrune::domain::providers
