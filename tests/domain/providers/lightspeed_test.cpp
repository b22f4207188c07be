/*
 * Checks the Lightspeed provider object in its two roles: building the request for the sales list
 * and turning the answer into shop items. The request test compares URL and headers for different
 * cursors. The mapping test sends single sales through the shared case checker, then reads sales
 * without a usable id and an answer of the wrong shape directly.
 */
#include <gtest/gtest.h>

#include "domain/providers/items_text.hpp"

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace testing;

TEST(Lightspeed, SalesRequest) {
  const struct {
    const char* name;
    std::optional<std::string> cursor;
    std::string url;
  } cases[] = {
      {"no_cursor", std::nullopt, "https://ls/api/v1/sales?status=completed&order=completed_at+asc"},
      {"cursor", "2024-05-01T10:00:00Z",
       "https://ls/api/v1/sales?status=completed&order=completed_at+asc&since=2024-05-01T10%3A00%3A00Z"},
      {"empty_cursor", "", "https://ls/api/v1/sales?status=completed&order=completed_at+asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The base loses its trailing slash before the path is added. The final argument, which Mollie
    // puts in its URL as the limit, leaves no trace in this one.
    const ListRequest request = kLightspeed.request({{"base_url", "https://ls/"}}, {{"api_token", "t"}}, c.cursor, 0);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.headers, (std::vector<RequestHeader>{{"Authorization", "Bearer t"}}));
  }
}

TEST(Lightspeed, SaleMapping) {
  // The first sale names USD, yet EUR is expected: the sale's own currency is not taken over. The
  // line's "reduced" likewise ends as standard. "paid today" means that the sale is marked paid
  // while no payment date is set.
  const std::vector<ShopCase> cases = {
      {"integer_id_without_receipt", R"({"id":1042,"completed_at":"2024-03-05T09:00:00Z","customer":{"email":"e@x.nl",
        "name":"Els"},"currency":"USD","lines":[{"description":"Brood","quantity":3,"unit_price":12.5,"vat":"reduced"},
        {"quantity":2,"unit_price":7},{"quantity":0,"unit_price":"12.5"},{"quantity":-3,"unit_price":""},
        {"quantity":2.5},{"quantity":"4","unit_price":3.14159},"x"]})",
       "lightspeed-cust-e@x.nl|Els|e@x.nl|-|-|-|NL", "lightspeed-sale-1042|2024-03-05|EUR|incl|paid today|Kassa 1042",
       "Brood/3/12.50/standard, /2/7.00/standard, /1/12.5/standard, /1//standard, /1/0/standard, /1/3.14/standard, "
       "/1/0/standard"},
      {"register_when_no_email", R"({"id":"S-1","receipt_number":"R9","register":" 2 ","customer":"walk-in",
        "completed_at":"2024-3-5T09:00:00Z"})",
       "lightspeed-register-2|Kassaverkoop|-|-|-|-|NL", "lightspeed-sale-S-1|2026-12-16|EUR|incl|paid today|Kassa R9",
       ""},
      {"sale_email_when_customer_has_none", R"({"id":"S-2","customer":{"email":""},"customer_email":"s@x.nl"})",
       "lightspeed-cust-s@x.nl|Kassaverkoop|s@x.nl|-|-|-|NL",
       "lightspeed-sale-S-2|2026-12-16|EUR|incl|paid today|Kassa S-2", ""},
  };
  // The inner braces make an array of one sale, the outer ones an object with the key "sales".
  check_shop_cases(kLightspeed, cases, {}, [](const json& sale) { return json{{"sales", {sale}}}; });

  const auto skipped = kLightspeed.read_orders(
      json::parse(R"({"sales":[{"id":12.5,"completed_at":"t"},{"id":""},{"completed_at":"t"}]})"), {}, kToday);
  ASSERT_EQ(skipped.size(), 3u);
  // Refused sales keep their place as default items, and comparing whole items shows that no field
  // was filled from them.
  for (const auto& item : skipped) EXPECT_EQ(item, ShopItem{});
  EXPECT_TRUE(kLightspeed.read_orders(json::parse(R"({"sales":{"id":1}})"), {}, kToday).empty());
}

}  // namespace
}  // namespace kestrune::domain::providers
