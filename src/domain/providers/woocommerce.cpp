// WooCommerce, a web shop's REST API (v3): orders that changed after the cursor become a
// relation of the buyer and a finalized invoice.
//
//   GET <base_url>/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc
//       &status=processing,completed[&modified_after=<cursor>&dates_are_gmt=true]
//   Authorization: Basic base64(<consumer_key>:<consumer_secret>)
//
// The answer is an array of orders. WooCommerce writes every amount of an order without tax,
// whatever its "prices_include_tax" says, so the invoice's prices exclude VAT:
//
//   order member            becomes
//   id                      "woo-order-<id>"; without an integer id the order is skipped
//   date_modified_gmt       the cursor
//   billing                 the relation "woo-cust-<email>" (else "woo-cust-order-<id>"): its
//                           first_name + last_name, email, address_1, postcode (trimmed), city,
//                           and country when it is two letters (else NL)
//   date_created_gmt        issue and due date (today when no date)
//   currency                the invoice's currency (EUR when absent)
//   number                  reference "WooCommerce #<number>" (else the id)
//   date_paid_gmt           with mark_paid on: paid, by a payment on that date (else today)
//   line_items[]            a line: name, quantity, net "total" (after coupons), band of
//                           total_tax / total (standard where total is 0)
//   shipping_lines[]        a line of its own where "total" is not 0: method_title, 1, total
//   fee_lines[]             likewise: name, 1, total (a negative fee is a discount)
//
// Refunds are not read: the credit note is the user's to make. An order whose lines, shipping
// and fees are all missing is skipped once its relation is made.
#include <stdexcept>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"
#include "domain/providers/requests.hpp"
#include "domain/providers/shops.hpp"

namespace kestrune::domain::providers {

namespace {

using nlohmann::json;

ListRequest orders_request(const json& config, const json& credentials, const std::optional<std::string>& cursor,
                           std::uint32_t) {
  const std::string key_secret =
      text_member_or_empty(credentials, "consumer_key") + ":" + text_member_or_empty(credentials, "consumer_secret");
  std::string url =
      with_cursor(required_base_url(config) +
                      "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed",
                  "&modified_after=", cursor);
  // The cursor is a date_modified_gmt; without this WooCommerce reads it in the shop's local
  // time, and a shop east of GMT reads the same page again on every run.
  if (cursor && !cursor->empty()) url += "&dates_are_gmt=true";
  return {std::move(url), {{"Authorization", "Basic " + core::base64_encode(key_secret)}}};
}

// The band of the rate `tax` is of a nonzero `net`; standard for a rate beyond the decimal's
// range, which no band reaches.
VatTreatment band_of(const core::Decimal& tax, const core::Decimal& net) {
  try {
    return vat_band(tax * core::Decimal::from_int(100) / net);
  } catch (const std::overflow_error&) {
    return VatTreatment::standard;
  }
}

// An order, shipping or fee line: its "total" is the net, its "total_tax" the VAT on it.
InvoiceLine taxed_line(std::int64_t nr, std::string description, const json& element, std::int64_t quantity) {
  const core::Decimal zero = core::Decimal::from_parts(0, 2);
  const core::Decimal total = decimal_member(element, "total").value_or(zero);
  const core::Decimal tax = decimal_member(element, "total_tax").value_or(zero);
  const VatTreatment vat = total.is_zero() ? VatTreatment::standard : band_of(tax, total);
  return amount_line(nr, std::move(description), total, quantity, vat);
}

std::vector<InvoiceLine> order_lines(const json& order) {
  std::vector<InvoiceLine> lines;
  std::int64_t nr = 0;
  for (const json& element : or_null(array_member(order, "line_items"))) {
    lines.push_back(taxed_line(++nr, text_member_or_empty(element, "name"), element, quantity_of(element)));
  }
  // Shipping and fees are charged like any line; free shipping adds nothing.
  const std::pair<const char*, const char*> extras[] = {{"shipping_lines", "method_title"}, {"fee_lines", "name"}};
  for (const auto& [list, title] : extras) {
    for (const json& element : or_null(array_member(order, list))) {
      const auto total = decimal_member(element, "total");
      if (total && !total->is_zero())
        lines.push_back(taxed_line(++nr, text_member_or_empty(element, title), element, 1));
    }
  }
  return lines;
}

std::vector<ShopItem> read_orders(const json& answer, const json& config, std::chrono::year_month_day today) {
  const bool paid_on = mark_paid(config);
  std::vector<ShopItem> items;
  if (!answer.is_array()) return items;
  for (const json& order : answer) {
    auto numbered = numbered_order(order, "date_modified_gmt");
    if (!numbered) {
      items.emplace_back();
      continue;
    }
    ShopItem& item = *numbered;

    const json& billing = or_null(object_member(order, "billing"));
    const std::string email = text_member_or_empty(billing, "email");
    item.customer.external_ref = email.empty() ? "woo-cust-order-" + item.id : "woo-cust-" + email;
    item.customer.name = person_name(billing);
    item.customer.email = non_empty(email);
    item.customer.street = non_empty(text_member(billing, "address_1"));
    item.customer.postal_code =
        non_empty(std::string(core::trim_white_space(text_member_or_empty(billing, "postcode"))));
    item.customer.city = non_empty(text_member(billing, "city"));
    item.customer.country = country_code(billing, "country");

    item.sale = shop_sale("woo-order-" + item.id, text_member(order, "date_created_gmt"), today);
    item.sale.currency = order_currency(order);
    const auto paid_at = text_member(order, "date_paid_gmt");
    item.sale.paid = paid_on && paid_at && !paid_at->empty();
    if (item.sale.paid) item.sale.paid_on = prefix_date(paid_at);
    item.sale.reference = "WooCommerce #" + text_member(order, "number").value_or(item.id);
    item.sale.lines = order_lines(order);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

constinit const Provider kWooCommerce{
    .name = "woocommerce",
    .note = " orders",
    .answer_is_array = true,
    .page_size = 25,
    .request = orders_request,
    .read_orders = read_orders,
    .read_payments = nullptr,
    .claim_type = "",
};

}  // namespace kestrune::domain::providers
