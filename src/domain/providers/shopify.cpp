// Shopify, a shop's Admin REST API (2024-01): orders changed since the cursor become a
// relation of the buyer and a finalized invoice.
//
//   GET <base_url>/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=50
//       [&updated_at_min=<cursor>]
//   X-Shopify-Access-Token: <access_token>
//
// The answer is {"orders": [...]} ("+asc" is literal). Prices are as the shop's
// "taxes_included" says; amounts are decimal texts:
//
//   order member            becomes
//   id                      "shopify-order-<id>"; without an integer id the order is skipped
//   updated_at              the cursor
//   cancelled_at            not null: the order is skipped (no relation, no invoice)
//   financial_status        "refunded" or "voided": skipped likewise; with mark_paid on,
//                           "paid" and "partially_refunded" make it paid
//   email, customer         the relation "shopify-cust-<email>" (else "shopify-cust-order-<id>"):
//                           the order's email (else the customer's), the customer's first_name
//                           + last_name
//   billing_address         address1, zip, city, and country_code when two letters (else NL)
//   created_at              issue and due date (today when no date)
//   processed_at            the date of the payment of a paid order (else today)
//   currency                the invoice's currency (EUR when absent)
//   order_number            reference "Shopify #<number>" (else the id)
//   taxes_included          whether the invoice's prices include VAT
//   line_items[]            a line: title, quantity, price less its discount_allocations,
//                           band of its tax_lines' rates added up (none, or 0: zero)
//   shipping_lines[]        a line each: title, 1, price less its discount_allocations, band of
//                           its tax_lines
//
// Refunds are not read: the credit note is the user's to make.
#include <stdexcept>

#include "domain/decimal_field.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"
#include "domain/providers/requests.hpp"
#include "domain/providers/shops.hpp"

namespace kestrune::domain::providers {

namespace {

using nlohmann::json;

ListRequest orders_request(const json& config, const json& credentials, const std::optional<std::string>& cursor,
                           std::uint32_t page_size) {
  return {with_cursor(
              required_base_url(config) +
                  "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=" + std::to_string(page_size),
              "&updated_at_min=", cursor),
          {{"X-Shopify-Access-Token", text_member_or_empty(credentials, "access_token")}}};
}

// The band of a line's tax lines: their rates (fractions) added up. A line that carries no
// tax is zero-rated.
VatTreatment tax_band(const json& element) {
  core::Decimal rate;
  for (const json& tax : or_null(array_member(element, "tax_lines"))) {
    rate += rate_member(tax, "rate").value_or(core::Decimal());
  }
  return vat_band(rate * core::Decimal::from_int(100));
}

// `price` times `quantity` less the line's "discount_allocations". The price stays as sent
// when nothing comes off, or when it does not read or reckon: the import then refuses it.
InvoiceLine discounted_line(std::int64_t nr, std::string description, const json& element, std::string price,
                            std::int64_t quantity) {
  const VatTreatment vat = tax_band(element);
  const auto unit = read_decimal_text(price);
  try {
    core::Decimal off;
    for (const json& allocation : or_null(array_member(element, "discount_allocations"))) {
      off += decimal_member(allocation, "amount").value_or(core::Decimal());
    }
    if (unit && !off.is_zero()) {
      return amount_line(nr, std::move(description), *unit * core::Decimal::from_int(quantity) - off, quantity, vat);
    }
  } catch (const std::overflow_error&) {
  }
  return item_line(nr, std::move(description), std::to_string(quantity), std::move(price), vat);
}

std::string price_or_zero(const json& element) {
  std::string price = text_member_or_empty(element, "price");
  return price.empty() ? "0" : price;
}

std::vector<InvoiceLine> order_lines(const json& order) {
  std::vector<InvoiceLine> lines;
  std::int64_t nr = 0;
  for (const json& element : or_null(array_member(order, "line_items"))) {
    lines.push_back(discounted_line(++nr, text_member_or_empty(element, "title"), element, price_or_zero(element),
                                    quantity_of(element)));
  }
  for (const json& element : or_null(array_member(order, "shipping_lines"))) {
    lines.push_back(discounted_line(++nr, text_member_or_empty(element, "title"), element, price_or_zero(element), 1));
  }
  return lines;
}

// Cancelled, refunded in full or voided: nothing left to invoice.
bool withdrawn(const json& order) {
  const json* cancelled = member(order, "cancelled_at");
  const auto status = text_member(order, "financial_status");
  return (cancelled != nullptr && !cancelled->is_null()) || status == "refunded" || status == "voided";
}

void read_order(const json& order, bool paid_on, std::chrono::year_month_day today, ShopItem& item) {
  const json& customer = or_null(object_member(order, "customer"));
  const json& address = or_null(object_member(order, "billing_address"));
  std::string email = text_member_or_empty(order, "email");
  if (email.empty()) email = text_member_or_empty(customer, "email");
  item.customer.external_ref = email.empty() ? "shopify-cust-order-" + item.id : "shopify-cust-" + email;
  item.customer.name = person_name(customer);
  item.customer.email = non_empty(email);
  item.customer.street = non_empty(text_member(address, "address1"));
  item.customer.postal_code = non_empty(text_member(address, "zip"));
  item.customer.city = non_empty(text_member(address, "city"));
  item.customer.country = country_code(address, "country_code");

  item.sale = shop_sale("shopify-order-" + item.id, text_member(order, "created_at"), today);
  item.sale.currency = order_currency(order);
  item.sale.prices_include_vat = flag_member(order, "taxes_included").value_or(false);
  const auto status = text_member(order, "financial_status");
  item.sale.paid = paid_on && (status == "paid" || status == "partially_refunded");
  if (item.sale.paid) item.sale.paid_on = prefix_date(text_member(order, "processed_at"));
  const auto number = integer_member(order, "order_number");
  item.sale.reference = "Shopify #" + (number ? std::to_string(*number) : item.id);
  item.sale.lines = order_lines(order);
}

std::vector<ShopItem> read_orders(const json& answer, const json& config, std::chrono::year_month_day today) {
  const bool paid_on = mark_paid(config);
  std::vector<ShopItem> items;
  for (const json& order : or_null(array_member(answer, "orders"))) {
    auto item = numbered_order(order, "updated_at");
    if (!item) {
      items.emplace_back();
      continue;
    }
    if (withdrawn(order)) {
      item->kind = ShopItem::Kind::withdrawn;
    } else {
      read_order(order, paid_on, today, *item);
    }
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

constinit const Provider kShopify{
    .name = "shopify",
    .note = " orders",
    .answer_is_array = false,
    .page_size = 50,
    .request = orders_request,
    .read_orders = read_orders,
    .read_payments = nullptr,
    .claim_type = "",
};

}  // namespace kestrune::domain::providers
