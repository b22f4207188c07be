// What each provider's list answer says, read into the items a synchronisation run imports.
// Pure: no database, no clock (today is passed in), no failure; what cannot be used is left
// out or marked as such, member by member, by the reading rules of connector_reading.hpp.
//
//   provider     answer                    item                      references
//   woocommerce  array of orders           order -> customer + sale  woo-cust-<email> | woo-cust-order-<id>,
//   woo-order-<id> shopify      {"orders": [...]}         order -> customer + sale  shopify-cust-<email> |
//   shopify-cust-order-<id>, shopify-order-<id> lightspeed   {"sales": [...]}          sale  -> customer + sale
//   lightspeed-cust-<email> | lightspeed-register-<register>, lightspeed-sale-<id> mollie {"_embedded":{"payments"}}
//   paid payment             the payment id ("mollie_payment") stripe       {"data": [...]}           succeeded, paid
//   charge    the charge id ("stripe_charge")
//
// Only the members named here are read: no discount, shipping or tax member beyond them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/connector_items.hpp"

namespace kestrune::domain::connectors {

// One order or sale. Without an id it is skipped and nothing else of it was read. A usable
// item's relation is upserted even when it has no lines; it is then skipped.
struct ShopItem {
  bool has_id = false;
  std::string id;                     // the provider's id as text
  std::optional<std::string> cursor;  // the cursor member's text, when the item carries one
  ExternalCustomer customer;
  ExternalSale sale;  // relation_id left empty

  bool operator==(const ShopItem&) const = default;
};

// WooCommerce orders; `answer` is the array. Lines: "price" (number) with two decimals,
// VAT band of subtotal_tax / subtotal * 100 from their texts (standard when subtotal <= 0).
// Paid when mark_paid is on and "date_paid_gmt" is a non-empty text.
std::vector<ShopItem> read_woocommerce_orders(const nlohmann::json& answer, const nlohmann::json& config,
                                              std::chrono::year_month_day today);
// Shopify orders. Lines: "price" text as sent (else "0"), VAT band of the first tax line's
// "rate" * 100. Paid when mark_paid is on and "financial_status" is exactly "paid".
std::vector<ShopItem> read_shopify_orders(const nlohmann::json& answer, const nlohmann::json& config,
                                          std::chrono::year_month_day today);
// Lightspeed sales: always paid, prices including VAT, every line standard; "unit_price" text
// kept as sent, a number written with two decimals, else "0".
std::vector<ShopItem> read_lightspeed_sales(const nlohmann::json& answer, std::chrono::year_month_day today);

// One payment or charge of a payment provider.
struct PaymentItem {
  enum class Kind {
    ignored,  // not paid (or not succeeded): neither processed nor skipped
    skipped,  // no usable id
    usable,
  };
  Kind kind = Kind::ignored;
  std::optional<std::string> invoice_number;  // the document it names, when it names one
  ExternalPayment payment;                    // invoice_id left empty; reference = the provider's id

  bool operator==(const PaymentItem&) const = default;
};

// Mollie payments with status exactly "paid": amount.value text as sent ("0" when not a text),
// paid on the first 10 characters of "paidAt" (else today), method "mollie".
std::vector<PaymentItem> read_mollie_payments(const nlohmann::json& answer, std::chrono::year_month_day today);
// Stripe charges with status exactly "succeeded" and "paid" true: |amount| / 100 with two
// decimals, paid on the UTC date of "created" (else today), method "stripe".
std::vector<PaymentItem> read_stripe_charges(const nlohmann::json& answer, std::chrono::year_month_day today);

}  // namespace kestrune::domain::connectors
