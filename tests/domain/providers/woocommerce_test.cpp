/*
 * Covers the WooCommerce connector: the address and login header for a page of orders, and the
 * mapping of orders into sales. Unit prices and VAT bands are worked out from the total and
 * total_tax of a line, not from its listed price or subtotal. The answer is a bare JSON array, so
 * the lambda wraps each test order in one. Items keep the place of their source: an order without
 * an integer id leaves an empty item there instead of shortening the list.
 */
#include <gtest/gtest.h>

#include "domain/providers/items_text.hpp"

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace testing;

TEST(WooCommerce, OrdersRequest) {
  // A cursor adds modified_after together with dates_are_gmt, and an empty cursor counts as none.
  // Slashes at the very end of the base are dropped, but in the last row a blank comes after the
  // slash, so that slash stays.
  const struct {
    const char* name;
    std::string base;
    std::optional<std::string> cursor;
    std::string url;
  } cases[] = {
      {"plain", "https://shop.nl", std::nullopt,
       "https://shop.nl/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"},
      {"two_slashes_and_cursor", "https://shop.nl//", "2024-05-01T10:00:00",
       "https://shop.nl/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"
       "&modified_after=2024-05-01T10%3A00%3A00&dates_are_gmt=true"},
      {"slash_then_blank_kept", "https://shop.nl/ ", "",
       "https://shop.nl/ /wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 7 does not reach the address, which asks for 25 per page. The missing consumer
    // secret reads as empty, so the header carries "ck:" in Base64, which is Y2s6.
    const ListRequest request = kWooCommerce.request({{"base_url", c.base}}, {{"consumer_key", "ck"}}, c.cursor, 7);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.headers, (std::vector<RequestHeader>{{"Authorization", "Basic Y2s6"}}));
  }
}

TEST(WooCommerce, OrderMapping) {
  // A unit price is total / quantity: 20.00 / 2 = 10.00, and 10.00 / 3 = 3.333. The band follows
  // from tax over total, so 0.90 on 10.00 is 9 percent and reduced; a total of 0 allows no ratio
  // and gets standard. Amounts sent as numbers read as 0.00. Shipping and fee lines that come to 0
  // are left out, but a negative fee stays. A payment date that is filled in but unreadable counts
  // as paid today, and an empty one as open.
  const std::vector<ShopCase> cases = {
      {"full",
       R"({"id":7,"number":"1007","date_created_gmt":"2024-03-05T10:00:00","date_paid_gmt":"2024-03-06T08:00:00",
        "currency":"eur","prices_include_tax":true,"billing":{"email":"a@b.nl","first_name":"Jan","last_name":"Smit",
        "address_1":"Dorpsstraat 1","postcode":" 1234 AB ","city":"Ede","country":"be"},
        "line_items":[{"name":"Mok","quantity":2,"price":12.5,"subtotal":"25.00","subtotal_tax":"5.25",
                       "total":"20.00","total_tax":"4.20"}]})",
       "woo-cust-a@b.nl|Jan Smit|a@b.nl|Dorpsstraat 1|1234 AB|Ede|BE",
       "woo-order-7|2024-03-05|EUR|excl|paid 2024-03-06|WooCommerce #1007", "Mok/2/10.00/standard"},
      {"no_email_first_name_only", R"({"id":8,"billing":{"first_name":"Jan","last_name":"","country":"Nederland"},
        "currency":" usd ","date_paid_gmt":"gisteren","line_items":[{}]})",
       "woo-cust-order-8|Jan|-|-|-|-|NL", "woo-order-8|2026-12-16|USD|excl|paid today|WooCommerce #8",
       "/1/0.00/standard"},
      {"no_billing_empty_number",
       R"({"id":9,"number":"","billing":[1],"currency":"","date_created_gmt":"2024-02-30T1"})",
       "woo-cust-order-9||-|-|-|-|NL", "woo-order-9|2026-12-16|EUR|excl|open|WooCommerce #", ""},
      {"not_paid_without_date", R"({"id":10,"date_paid_gmt":"","line_items":[]})", "woo-cust-order-10||-|-|-|-|NL",
       "woo-order-10|2026-12-16|EUR|excl|open|WooCommerce #10", ""},
      {"bands_from_the_totals", R"({"id":11,"line_items":[
        {"total":"100.00","total_tax":"9.00"},{"total":"100.00","total_tax":"0.00"},
        {"total":"0.00","total_tax":"21.00"},{"total":"abc","total_tax":"0"},{"total":100,"total_tax":21},
        {"total":"-10.00","total_tax":"-2.10"},{"total":"10.00","total_tax":"0.90","quantity":3},7]})",
       "woo-cust-order-11||-|-|-|-|NL", "woo-order-11|2026-12-16|EUR|excl|open|WooCommerce #11",
       "/1/100.00/reduced, /1/100.00/zero, /1/0.00/standard, /1/0.00/standard, /1/0.00/standard, "
       "/1/-10.00/standard, /3/3.333/reduced, /1/0.00/standard"},
      {"shipping_and_fees", R"({"id":12,"line_items":[{"name":"Mok","total":"5.00","total_tax":"1.05"}],
        "shipping_lines":[{"method_title":"Verzending","total":"8.26","total_tax":"1.73"},
                          {"method_title":"Gratis","total":"0.00","total_tax":"0.00"},{"method_title":"Kapot"}],
        "fee_lines":[{"name":"Korting","total":"-5.00","total_tax":"-1.05"},{"name":"Getal","total":2.5}]})",
       "woo-cust-order-12||-|-|-|-|NL", "woo-order-12|2026-12-16|EUR|excl|open|WooCommerce #12",
       "Mok/1/5.00/standard, Verzending/1/8.26/standard, Korting/1/-5.00/standard"},
  };
  // The setting is given as text here, which must work like the boolean.
  check_shop_cases(kWooCommerce, cases, {{"mark_paid", "true"}},
                   [](const json& order) { return json::array({order}); });

  // Without mark_paid in the configuration the order stays open although it has a payment date.
  const auto off = kWooCommerce.read_orders(json::parse(R"([{"id":1,"date_paid_gmt":"2024-01-01"}])"), {}, kToday);
  EXPECT_FALSE(off.at(0).sale.paid);
}

TEST(WooCommerce, OrdersWithoutAnIntegerIdAreSkippedUnread) {
  const auto items = kWooCommerce.read_orders(
      json::parse(
          R"([{"date_modified_gmt":"t1"},{"id":null},{"id":"12"},{"id":1.5},{"id":3,"date_modified_gmt":"t3"}])"),
      {}, kToday);
  ASSERT_EQ(items.size(), 5u);
  // A missing, null, string or fractional id leaves an untouched default item. Even the
  // modification time is not taken over as a cursor, as t1 in the first order shows.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(items[n], ShopItem{}) << n;
  EXPECT_EQ(items[4].cursor, "t3");
  // Orders wrapped in an object are not looked for, since the answer has to be the array itself.
  EXPECT_TRUE(kWooCommerce.read_orders(json::parse(R"({"orders":[{"id":1}]})"), {}, kToday).empty());
}

}  // namespace
}  // namespace kestrune::domain::providers
