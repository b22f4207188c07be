/*
 * Feeds small JSON answers of three shop systems and two payment services to their readers and
 * compares what comes out. The resulting items are flattened into one-line texts, so that a table
 * row can state a whole customer, sale or payment. Shop rows go through check_shop_cases, which
 * takes the reader as a function because the answers wrap their orders differently; payment rows
 * are looped over in their own tests. Today's date is handed to the readers, which keeps the
 * results for missing dates fixed. Separate checks cover elements without a usable id and answers
 * of the wrong shape.
 */
#include "domain/provider_readers.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

namespace kestrune::domain::connectors {
namespace {

using nlohmann::json;
using namespace std::chrono;

// Stands in for the clock. No input carries this date, so 2026-12-16 in an expected text means
// that the reader fell back to today.
constexpr year_month_day kToday{year{2026}, December, day{16}};

// The dash keeps an absent value apart from one that is present but empty, which shows as nothing
// between two bars.
std::string opt(const std::optional<std::string>& text) { return text ? *text : "-"; }

// "customer-ref|name|email|street|postcode|city"
std::string customer_text(const ShopItem& item) {
  const auto& c = item.customer;
  return c.external_ref + "|" + c.name + "|" + opt(c.email) + "|" + opt(c.street) + "|" + opt(c.postal_code) + "|" +
         opt(c.city);
}
// "sale-ref|date|incl or excl|paid or open|reference"
std::string sale_text(const ShopItem& item) {
  const auto& s = item.sale;
  return s.external_ref + "|" + core::format_date(s.date) + "|" + (s.prices_include_vat ? "incl" : "excl") + "|" +
         (s.paid ? "paid" : "open") + "|" + opt(s.reference);
}
// "description/quantity/price/vat" per line, ", " between lines
std::string lines_text(const ShopItem& item) {
  std::string out;
  for (const auto& l : item.sale.lines) {
    // Testing for an empty text is enough to place the separators, because a line without any
    // content still adds its three slashes.
    if (!out.empty()) out += ", ";
    out += l.description + "/" + l.quantity + "/" + l.unit_price + "/" + std::string(word(l.vat));
  }
  return out;
}

struct ShopCase {
  const char* name;
  const char* item;  // one order or sale as JSON
  std::string customer;
  std::string sale;
  std::string lines;
};

// The read function receives one bare order and must itself put it in the envelope its provider
// uses.
void check_shop_cases(const std::vector<ShopCase>& cases,
                      const std::function<std::vector<ShopItem>(const json&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = read(json::parse(c.item));
    // Guards the items[0] accesses below. A wrong count leaves the helper, so later rows of the
    // table do not run.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].has_id);
    EXPECT_EQ(customer_text(items[0]), c.customer);
    EXPECT_EQ(sale_text(items[0]), c.sale);
    EXPECT_EQ(lines_text(items[0]), c.lines);
  }
}

TEST(WooCommerceReader, OrderMapping) {
  // VAT follows from the ratio of two texts: 9.00 on 100.00 is reduced, 0.00 on 100.00 is zero,
  // 21.00 on 100.00 is standard. A subtotal of 0.00, an unreadable one or JSON numbers give
  // standard. An absent number is replaced by the id, yet an empty one is kept, hence "WooCommerce
  // #". The date 2024-02-30 does not exist and becomes today. Quantity 0 becomes 1, and a line
  // that is no object still yields a default line.
  const std::vector<ShopCase> cases = {
      {"full", R"({"id":7,"number":"1007","date_created_gmt":"2024-03-05T10:00:00","date_paid_gmt":"2024-03-05",
        "prices_include_tax":true,"billing":{"email":"a@b.nl","first_name":"Jan","last_name":"Smit",
        "address_1":"Dorpsstraat 1","postcode":" 1234 AB ","city":"Ede"},
        "line_items":[{"name":"Mok","quantity":2,"price":12.5,"subtotal":"100.00","subtotal_tax":"21.00"}]})",
       "woo-cust-a@b.nl|Jan Smit|a@b.nl|Dorpsstraat 1|1234 AB|Ede",
       "woo-order-7|2024-03-05|incl|paid|WooCommerce #1007", "Mok/2/12.50/standard"},
      {"no_email_first_name_only", R"({"id":8,"billing":{"first_name":"Jan","last_name":""},"line_items":[{}]})",
       "woo-cust-order-8|Jan|-|-|-|-", "woo-order-8|2026-12-16|excl|open|WooCommerce #8", "/1/0.00/standard"},
      {"no_billing_empty_number", R"({"id":9,"number":"","billing":[1],"date_created_gmt":"2024-02-30T1"})",
       "woo-cust-order-9||-|-|-|-", "woo-order-9|2026-12-16|excl|open|WooCommerce #", ""},
      {"not_paid_without_date", R"({"id":10,"date_paid_gmt":"","line_items":[]})", "woo-cust-order-10||-|-|-|-",
       "woo-order-10|2026-12-16|excl|open|WooCommerce #10", ""},
      {"vat_bands_from_texts", R"({"id":11,"line_items":[
        {"subtotal":"100.00","subtotal_tax":"9.00"},{"subtotal":"100.00","subtotal_tax":"0.00"},
        {"subtotal":"0.00","subtotal_tax":"21.00"},{"subtotal":"abc","subtotal_tax":"0"},
        {"subtotal":100,"subtotal_tax":0},{"price":"12.5","quantity":0},7]})",
       "woo-cust-order-11||-|-|-|-", "woo-order-11|2026-12-16|excl|open|WooCommerce #11",
       "/1/0.00/reduced, /1/0.00/zero, /1/0.00/standard, /1/0.00/standard, /1/0.00/standard, /1/0.00/standard, "
       "/1/0.00/standard"},
  };
  // The switch is given as text here and as a JSON boolean in the Shopify test, so both spellings
  // are exercised.
  const json mark_paid_on = {{"mark_paid", "true"}};
  check_shop_cases(
      cases, [&](const json& order) { return read_woocommerce_orders(json::array({order}), mark_paid_on, kToday); });

  // A payment date by itself does not make an order paid; without mark_paid in the settings it
  // stays open.
  const auto off = read_woocommerce_orders(json::parse(R"([{"id":1,"date_paid_gmt":"2024-01-01"}])"), {}, kToday);
  EXPECT_FALSE(off.at(0).sale.paid);
}

// The id must be a JSON integer: null, "12" and 1.5 are refused. A refused order keeps its place
// in the result as a default item.
TEST(WooCommerceReader, OrdersWithoutAnIntegerIdAreSkippedUnread) {
  const auto items = read_woocommerce_orders(
      json::parse(
          R"([{"date_modified_gmt":"t1"},{"id":null},{"id":"12"},{"id":1.5},{"id":3,"date_modified_gmt":"t3"}])"),
      {}, kToday);
  ASSERT_EQ(items.size(), 5u);
  // Equality with a default item also shows that the cursor "t1" of the first order was not taken
  // over.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(items[n], ShopItem{}) << n;
  EXPECT_EQ(items[4].cursor, "t3");
  EXPECT_TRUE(read_woocommerce_orders(json::parse(R"({"orders":[{"id":1}]})"), {}, kToday).empty());
}

TEST(ShopifyReader, OrderMapping) {
  // The order's own email wins, and the customer's is used when it is empty. The name comes from
  // the customer, not from the billing address, and the postcode keeps its leading blank. The
  // first tax line decides the VAT, so 0.21 followed by 0.09 is standard; a rate given as text, or
  // no rate, is standard too. A price must be text: "19.950" passes unchanged, while the number
  // 19.95 gives "0". "Paid" with a capital does not count as paid, and "6x" is no order number, so
  // the id 6 is shown.
  const std::vector<ShopCase> cases = {
      {"full", R"({"id":5,"order_number":1005,"email":"o@x.nl","created_at":"2024-03-05T10:00:00-05:00",
        "financial_status":"paid","taxes_included":true,
        "customer":{"email":"c@x.nl","first_name":"Ann","last_name":"Bos"},
        "billing_address":{"address1":"Weg 2","zip":" 1000 AA","city":"Gouda","first_name":"Not","last_name":"Used"},
        "line_items":[{"title":"Thee","quantity":3,"price":"19.950","tax_lines":[{"rate":0.21},{"rate":0.09}]}]})",
       "shopify-cust-o@x.nl|Ann Bos|o@x.nl|Weg 2| 1000 AA|Gouda", "shopify-order-5|2024-03-05|incl|paid|Shopify #1005",
       "Thee/3/19.950/standard"},
      {"customer_email_when_own_is_empty", R"({"id":6,"email":"","customer":{"email":"c@x.nl"},"order_number":"6x",
        "financial_status":"Paid","line_items":[{"tax_lines":[{"rate":0.09}],"price":19.95},
        {"tax_lines":[{"rate":0}]},{"tax_lines":[{"rate":"0.21"}]},{"tax_lines":[]},"x"]})",
       "shopify-cust-c@x.nl||c@x.nl|-|-|-", "shopify-order-6|2026-12-16|excl|open|Shopify #6",
       "/1/0/reduced, /1/0/zero, /1/0/standard, /1/0/standard, /1/0/standard"},
      {"no_email_no_customer", R"({"id":7,"billing_address":{"city":"Ede"}})", "shopify-cust-order-7||-|-|-|Ede",
       "shopify-order-7|2026-12-16|excl|open|Shopify #7", ""},
  };
  const json mark_paid_on = {{"mark_paid", true}};
  check_shop_cases(cases, [&](const json& order) {
    // Braces around a single order make a JSON array of one element, because an order is not a key
    // and value pair.
    return read_shopify_orders({{"orders", {order}}}, mark_paid_on, kToday);
  });

  // The orders must be an array under "orders": an object there gives an empty list, and so does a
  // bare array.
  EXPECT_TRUE(read_shopify_orders(json::parse(R"({"orders":{}})"), {}, kToday).empty());
  EXPECT_TRUE(read_shopify_orders(json::parse(R"([{"id":1}])"), {}, kToday).empty());
}

TEST(LightspeedReader, SaleMapping) {
  // The customer reference is built from the customer's email, then the sale's customer_email,
  // then the trimmed register, so " 2 " gives "lightspeed-register-2". Quantities other than a
  // positive integer become 1: 0, -3, 2.5 and the text "4" all do. A numeric price is written with
  // two decimals (3.14159 as 3.14), a text price is kept even when empty, and a missing one is
  // "0". The date "2024-3-5" lacks its padding zeros and becomes today.
  const std::vector<ShopCase> cases = {
      {"integer_id_without_receipt", R"({"id":1042,"completed_at":"2024-03-05T09:00:00Z","customer":{"email":"e@x.nl",
        "name":"Els"},"lines":[{"description":"Brood","quantity":3,"unit_price":12.5,"vat":"reduced"},
        {"quantity":2,"unit_price":7},{"quantity":0,"unit_price":"12.5"},{"quantity":-3,"unit_price":""},
        {"quantity":2.5},{"quantity":"4","unit_price":3.14159},"x"]})",
       "lightspeed-cust-e@x.nl|Els|e@x.nl|-|-|-", "lightspeed-sale-1042|2024-03-05|incl|paid|Kassa 1042",
       "Brood/3/12.50/standard, /2/7.00/standard, /1/12.5/standard, /1//standard, /1/0/standard, /1/3.14/standard, "
       "/1/0/standard"},
      {"register_when_no_email", R"({"id":"S-1","receipt_number":"R9","register":" 2 ","customer":"walk-in",
        "completed_at":"2024-3-5T09:00:00Z"})",
       "lightspeed-register-2|Kassaverkoop|-|-|-|-", "lightspeed-sale-S-1|2026-12-16|incl|paid|Kassa R9", ""},
      {"sale_email_when_customer_has_none", R"({"id":"S-2","customer":{"email":""},"customer_email":"s@x.nl"})",
       "lightspeed-cust-s@x.nl|Kassaverkoop|s@x.nl|-|-|-", "lightspeed-sale-S-2|2026-12-16|incl|paid|Kassa S-2", ""},
  };
  check_shop_cases(cases, [&](const json& sale) { return read_lightspeed_sales({{"sales", {sale}}}, kToday); });

  // Here an id may be an integer or a non-empty text. The three refused forms still give three
  // items, all at their defaults and without the cursor "t".
  const auto skipped = read_lightspeed_sales(
      json::parse(R"({"sales":[{"id":12.5,"completed_at":"t"},{"id":""},{"completed_at":"t"}]})"), kToday);
  ASSERT_EQ(skipped.size(), 3u);
  for (const auto& item : skipped) EXPECT_EQ(item, ShopItem{});
  EXPECT_TRUE(read_lightspeed_sales(json::parse(R"({"sales":{"id":1}})"), kToday).empty());
}

// "kind|number|amount|paid_on|method|reference"
std::string payment_text(const PaymentItem& item) {
  // Indexed by the number of the kind, so these names must stay in the order of the enumerators,
  // and a further kind needs its own entry to keep the index in range.
  const char* kinds[] = {"ignored", "skipped", "usable"};
  return std::string(kinds[static_cast<int>(item.kind)]) + "|" + opt(item.invoice_number) + "|" + item.payment.amount +
         "|" + item.payment.paid_on + "|" + item.payment.method + "|" + item.payment.reference;
}

TEST(MollieReader, PaymentMapping) {
  // A payment counts when its status is exactly "paid"; without a text id it is then skipped. The
  // invoice number in the metadata goes before the description. An amount must be text, so the
  // number 12.5 gives "0" while an empty text stays empty. "2024-03" is too short for a date and
  // becomes today, whereas the date part of "2024-13-99T" is passed on as written.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"id":"tr_1","status":"paid","amount":{"value":"10.00","currency":"USD"},"paidAt":"2024-03-05T10:00:00+00:00",
          "metadata":{"invoice_number":" 2024-0001 "},"description":"Factuur 9"})",
       "usable|2024-0001|10.00|2024-03-05|mollie|tr_1"},
      {R"({"id":"tr_2","status":"paid","amount":{"value":12.5},"description":"Invoice 2024-0002","paidAt":"2024-03"})",
       "usable|2024-0002|0|2026-12-16|mollie|tr_2"},
      {R"({"id":"tr_3","status":"paid","description":"factuur 7","paidAt":null})",
       "usable|factuur 7|0|2026-12-16|mollie|tr_3"},
      {R"({"id":"tr_4","status":"paid","amount":{"value":""},"paidAt":"2024-13-99T"})",
       "usable|-||2024-13-99|mollie|tr_4"},
      {R"({"id":5,"status":"paid"})", "skipped|-||||"},
      {R"({"status":"paid"})", "skipped|-||||"},
      {R"({"id":"tr_6","status":"Paid"})", "ignored|-||||"},
      {R"({"id":"tr_7","status":"open"})", "ignored|-||||"},
      {R"({"id":"tr_8"})", "ignored|-||||"},
  };
  for (const auto& [payment, expected] : cases) {
    SCOPED_TRACE(payment);
    const auto items = read_mollie_payments({{"_embedded", {{"payments", {json::parse(payment)}}}}}, kToday);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(payment_text(items[0]), expected);
  }
  // The list is looked for under "_embedded"; the same list at the top level is not read.
  EXPECT_TRUE(read_mollie_payments(json::parse(R"({"payments":[{"id":"x","status":"paid"}]})"), kToday).empty());
}

TEST(StripeReader, ChargeMapping) {
  // Amounts are whole cents, so 1250 is 12.50 and 5 is 0.05. The smallest 64-bit integer is
  // included because negating it to format the digits would overflow. Times are seconds since 1970
  // in UTC: 1709596800 is midnight on 2024-03-05, and 3600 seconds less falls on the day before.
  // The time -1 must round down to 1969-12-31; rounding towards zero would give 1970-01-01. A
  // charge counts when its status is "succeeded" and paid is the boolean true, not the text
  // "true".
  const std::pair<const char*, std::string> cases[] = {
      {R"({"id":"ch_1","status":"succeeded","paid":true,"amount":1250,"created":1709596800,
          "metadata":{"invoice_number":"2024-0001"}})",
       "usable|2024-0001|12.50|2024-03-05|stripe|ch_1"},
      {R"({"id":"ch_2","status":"succeeded","paid":true,"amount":5,"created":1709593200,"description":"Factuur 3"})",
       "usable|3|0.05|2024-03-04|stripe|ch_2"},
      {R"({"id":"ch_3","status":"succeeded","paid":true,"amount":-1250,"created":-1})",
       "usable|-|-12.50|1969-12-31|stripe|ch_3"},
      {R"({"id":"ch_4","status":"succeeded","paid":true,"amount":100000,"created":1.5})",
       "usable|-|1000.00|2026-12-16|stripe|ch_4"},
      {R"({"id":"ch_5","status":"succeeded","paid":true,"amount":12.5,"created":9223372036854775807})",
       "usable|-|0.00|2026-12-16|stripe|ch_5"},
      {R"({"id":"ch_6","status":"succeeded","paid":true,"amount":-9223372036854775808})",
       "usable|-|-92233720368547758.08|2026-12-16|stripe|ch_6"},
      {R"({"id":"ch_7","status":"succeeded","paid":true,"amount":0})", "usable|-|0.00|2026-12-16|stripe|ch_7"},
      // a time past the year 9999 has no date text: today stands in
      {R"({"id":"ch_12","status":"succeeded","paid":true,"amount":1,"created":370909596800})",
       "usable|-|0.01|2026-12-16|stripe|ch_12"},
      {R"({"id":7,"status":"succeeded","paid":true})", "skipped|-||||"},
      {R"({"id":"ch_8","status":"succeeded","paid":false})", "ignored|-||||"},
      {R"({"id":"ch_9","status":"succeeded","paid":"true"})", "ignored|-||||"},
      {R"({"id":"ch_10","status":"succeeded"})", "ignored|-||||"},
      {R"({"id":"ch_11","status":"failed","paid":true})", "ignored|-||||"},
  };
  for (const auto& [charge, expected] : cases) {
    SCOPED_TRACE(charge);
    const auto items = read_stripe_charges({{"data", {json::parse(charge)}}}, kToday);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(payment_text(items[0]), expected);
  }
  EXPECT_TRUE(read_stripe_charges(json::parse(R"({"data":{}})"), kToday).empty());
}

}  // namespace
}  // namespace kestrune::domain::connectors
