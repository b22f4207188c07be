/*
 * Covers the Shopify connector in its two steps: building the request for a list of orders, and
 * turning the parsed answer into shop items. The request test compares full addresses and headers.
 * The mapping rows give one order each as JSON with the expected customer, order and line texts;
 * they go to check_shop_cases together with a lambda that wraps an order into an answer. The last
 * test takes orders that are to be withdrawn, where the item carries its cursor but an empty sale.
 */
#include <gtest/gtest.h>

#include "domain/providers/items_text.hpp"

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace testing;

TEST(Shopify, OrdersRequest) {
  // The slash at the end of the base address is dropped before the path is added, the limit goes
  // in as given, even 0, and without an access token the header is sent empty.
  const ListRequest plain = kShopify.request({{"base_url", "https://x.myshopify.com/"}}, {}, std::nullopt, 0);
  EXPECT_EQ(plain.url, "https://x.myshopify.com/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=0");
  EXPECT_EQ(plain.headers, (std::vector<RequestHeader>{{"X-Shopify-Access-Token", ""}}));
  // The cursor is encoded as one value. Left as it is, its + would be read as a blank in a query,
  // and its & would start another parameter.
  const ListRequest from =
      kShopify.request({{"base_url", "https://x"}}, {{"access_token", "t"}}, "2024-05-01T10:00:00+02:00&a b", 50);
  EXPECT_EQ(from.url,
            "https://x/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=50"
            "&updated_at_min=2024-05-01T10%3A00%3A00%2B02%3A00%26a%20b");
}

TEST(Shopify, OrderMapping) {
  // The order's own e-mail wins over the customer's, and the name comes from the customer, not the
  // billing address. The rates of a line add up: 0.06 and 0.03 give 9 percent, so reduced; a rate
  // sent as a string does not count. A discount is spread over the quantity: 3 x 10.00 - 5.01 =
  // 24.99, and 24.99 / 3 = 8.33. A price text that is no decimal is kept as written, here abc. An
  // order number that is no integer gives way to the id.
  const std::vector<ShopCase> cases = {
      {"full", R"({"id":5,"order_number":1005,"email":"o@x.nl","created_at":"2024-03-05T10:00:00-05:00",
        "processed_at":"2024-03-06T01:00:00-05:00","financial_status":"paid","taxes_included":true,"currency":"EUR",
        "cancelled_at":null,"customer":{"email":"c@x.nl","first_name":"Ann","last_name":"Bos"},
        "billing_address":{"address1":"Weg 2","zip":" 1000 AA","city":"Gouda","country_code":"DE",
                           "first_name":"Not","last_name":"Used"},
        "line_items":[{"title":"Thee","quantity":3,"price":"19.950","tax_lines":[{"rate":0.21}]}]})",
       "shopify-cust-o@x.nl|Ann Bos|o@x.nl|Weg 2| 1000 AA|Gouda|DE",
       "shopify-order-5|2024-03-05|EUR|incl|paid 2024-03-06|Shopify #1005", "Thee/3/19.950/standard"},
      {"customer_email_when_own_is_empty", R"({"id":6,"email":"","customer":{"email":"c@x.nl"},"order_number":"6x",
        "financial_status":"Paid","line_items":[{"tax_lines":[{"rate":0.09}],"price":19.95},
        {"tax_lines":[{"rate":0}]},{"tax_lines":[{"rate":"0.21"}]},{"tax_lines":[]},{},
        {"tax_lines":[{"rate":0.06},{"rate":0.03}]},"x"]})",
       "shopify-cust-c@x.nl||c@x.nl|-|-|-|NL", "shopify-order-6|2026-12-16|EUR|excl|open|Shopify #6",
       "/1/0/reduced, /1/0/zero, /1/0/zero, /1/0/zero, /1/0/zero, /1/0/reduced, /1/0/zero"},
      {"partially_refunded_is_paid", R"({"id":7,"billing_address":{"city":"Ede","country_code":"nl"},
        "financial_status":"partially_refunded","currency":"usd"})",
       "shopify-cust-order-7||-|-|-|Ede|NL", "shopify-order-7|2026-12-16|USD|excl|paid today|Shopify #7", ""},
      {"discounts_come_off", R"({"id":8,"line_items":[
        {"title":"Mok","quantity":3,"price":"10.00","tax_lines":[{"rate":0.21}],
         "discount_allocations":[{"amount":"5.00"},{"amount":"0.01"}]},
        {"title":"Vaas","quantity":1,"price":"abc","discount_allocations":[{"amount":"1.00"}]},
        {"title":"Kop","quantity":2,"price":"4.00","discount_allocations":[{"amount":1}]}],
        "shipping_lines":[{"title":"PostNL","price":"6.95","tax_lines":[{"rate":0.21}],
                           "discount_allocations":[{"amount":"6.95"}]},{"title":"Ophalen","price":"0.00"}]})",
       "shopify-cust-order-8||-|-|-|-|NL", "shopify-order-8|2026-12-16|EUR|excl|open|Shopify #8",
       "Mok/3/8.33/standard, Vaas/1/abc/zero, Kop/2/4.00/zero, PostNL/1/0.00/standard, Ophalen/1/0.00/zero"},
  };
  // With mark_paid on, the payment status shows up in the expected texts: partially_refunded
  // counts as paid, while Paid with a capital stays open.
  check_shop_cases(kShopify, cases, {{"mark_paid", true}}, [](const json& order) { return json{{"orders", {order}}}; });

  // Orders must be an array inside an object: an object in its place, or a bare array of orders,
  // gives an empty list.
  EXPECT_TRUE(kShopify.read_orders(json::parse(R"({"orders":{}})"), {}, kToday).empty());
  EXPECT_TRUE(kShopify.read_orders(json::parse(R"([{"id":1}])"), {}, kToday).empty());
}

TEST(Shopify, CancelledRefundedAndVoidedOrdersAreWithdrawn) {
  // A cancellation time withdraws the order even when its status is paid. A null time does not
  // count, so order 3 is withdrawn by its status alone. The status is compared with case, which
  // leaves Refunded an ordinary sale.
  const auto items = kShopify.read_orders(json::parse(R"({"orders":[
      {"id":1,"updated_at":"t1","cancelled_at":"2024-03-05T10:00:00-05:00","financial_status":"paid"},
      {"id":2,"updated_at":"t2","financial_status":"refunded"},
      {"id":3,"updated_at":"t3","financial_status":"voided","cancelled_at":null},
      {"id":4,"updated_at":"t4","financial_status":"Refunded","line_items":[{}]}]})"),
                                          {}, kToday);
  // The size is asserted first because the lines after it index up to items[3].
  ASSERT_EQ(items.size(), 4u);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(items[n].kind, ShopItem::Kind::withdrawn);
    EXPECT_EQ(items[n].cursor, "t" + std::to_string(n + 1));
    EXPECT_EQ(items[n].sale, ExternalSale{});
  }
  EXPECT_EQ(items[3].kind, ShopItem::Kind::sale);
}

}  // namespace
}  // namespace kestrune::domain::providers
