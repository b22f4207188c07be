/*
 * Covers the Stripe connector: the request for the list of charges and the reading of the answer
 * into payments. A charge comes out as usable, ignored or without an id, and in the expected texts
 * a usable one alone has an amount, a date and a reference. The amount is the money kept, which is
 * the captured part less refunds, scaled by the decimals of the currency. A member of the wrong
 * type counts as absent, and the charge is judged by what is left.
 */
#include <gtest/gtest.h>

#include "domain/providers/items_text.hpp"

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace testing;

TEST(Stripe, ChargesRequest) {
  // A blank base address falls back to the public one, and a key that is no string leaves the
  // bearer text empty.
  const ListRequest request = kStripe.request({{"api_base", " \t"}}, {{"secret_key", 5}}, std::nullopt, 100);
  EXPECT_EQ(request.url, "https://api.stripe.com/v1/charges?limit=100");
  EXPECT_EQ(request.headers, (std::vector<RequestHeader>{{"Authorization", "Bearer "}}));
}

// An uncaptured charge is ignored, yet it takes a real false to do that: ch_14 sends it as a
// string and is read as 12100 - 2100, so 100.00. The captured amount replaces the full one, as in
// ch_15 with 60.00, whose refund is a string and is not subtracted. A usable charge needs both the
// status succeeded and the boolean paid.
TEST(Stripe, ChargeMapping) {
  // Times are seconds in UTC: 1709596800 is midnight of 5 March 2024, and 1709593200 is an hour
  // earlier, so 4 March. JPY has no decimals, so 5000 - 500 gives 4500; KWD has three, so 12340 -
  // 2340 gives 10.000. An amount of 12.5 is no integer and reads as 0.00. The row ch_6 subtracts
  // the largest signed 64-bit integer from the smallest, and the exact result needs more than 64
  // signed bits.
  check_payment_cases(
      kStripe,
      {
          {R"({"id":"ch_1","status":"succeeded","paid":true,"amount":1250,"created":1709596800,"currency":"eur",
              "metadata":{"invoice_number":"2024-0001"}})",
           "usable|2024-0001|EUR|12.50|2024-03-05|stripe|ch_1"},
          {R"({"id":"ch_2","status":"succeeded","paid":true,"amount":5,"created":1709593200,"description":"Factuur 3"})",
           "usable|3||0.05|2024-03-04|stripe|ch_2"},
          {R"({"id":"ch_3","status":"succeeded","paid":true,"amount":-1250,"created":-1})",
           "usable|-||-12.50|1969-12-31|stripe|ch_3"},
          {R"({"id":"ch_4","status":"succeeded","paid":true,"amount":100000,"created":1.5})",
           "usable|-||1000.00|2026-12-16|stripe|ch_4"},
          {R"({"id":"ch_5","status":"succeeded","paid":true,"amount":12.5,"created":9223372036854775807})",
           "usable|-||0.00|2026-12-16|stripe|ch_5"},
          {R"({"id":"ch_6","status":"succeeded","paid":true,"amount":-9223372036854775808,
              "amount_refunded":9223372036854775807})",
           "usable|-||-184467440737095516.15|2026-12-16|stripe|ch_6"},
          {R"({"id":"ch_7","status":"succeeded","paid":true,"amount":0})", "usable|-||0.00|2026-12-16|stripe|ch_7"},
          // a time past the year 9999 has no date text: today stands in
          {R"({"id":"ch_12","status":"succeeded","paid":true,"amount":1,"created":370909596800})",
           "usable|-||0.01|2026-12-16|stripe|ch_12"},
          {R"({"id":7,"status":"succeeded","paid":true})", "no_id|-|||||"},
          {R"({"id":"ch_8","status":"succeeded","paid":false})", "ignored|-|||||"},
          {R"({"id":"ch_9","status":"succeeded","paid":"true"})", "ignored|-|||||"},
          {R"({"id":"ch_10","status":"succeeded"})", "ignored|-|||||"},
          {R"({"id":"ch_11","status":"failed","paid":true})", "ignored|-|||||"},

          // the money kept
          {R"({"id":"ch_13","status":"succeeded","paid":true,"captured":false,"amount":12100,"amount_captured":0})",
           "ignored|-|||||"},
          {R"({"id":"ch_14","status":"succeeded","paid":true,"captured":"false","amount":12100,"amount_captured":12100,
              "amount_refunded":2100,"currency":"eur"})",
           "usable|-|EUR|100.00|2026-12-16|stripe|ch_14"},
          {R"({"id":"ch_15","status":"succeeded","paid":true,"captured":true,"amount":12100,"amount_captured":6000,
              "amount_refunded":"2100"})",
           "usable|-||60.00|2026-12-16|stripe|ch_15"},
          {R"({"id":"ch_16","status":"succeeded","paid":true,"amount":5000,"currency":"jpy","amount_refunded":500})",
           "usable|-|JPY|4500|2026-12-16|stripe|ch_16"},
          {R"({"id":"ch_17","status":"succeeded","paid":true,"amount":5000,"currency":"XOF"})",
           "usable|-|XOF|5000|2026-12-16|stripe|ch_17"},
          {R"({"id":"ch_18","status":"succeeded","paid":true,"amount":12340,"currency":"kwd","amount_refunded":2340})",
           "usable|-|KWD|10.000|2026-12-16|stripe|ch_18"},
          {R"({"id":"ch_19","status":"succeeded","paid":true,"amount":5125,"currency":"BHD"})",
           "usable|-|BHD|5.125|2026-12-16|stripe|ch_19"},
          {R"({"id":"ch_20","status":"succeeded","paid":true,"amount":990,"currency":"tnd"})",
           "usable|-|TND|0.990|2026-12-16|stripe|ch_20"},
      },
      [](const json& charge) {
        // The answer holds its charges in an array named data, so the single charge of a row is
        // put into one.
        return json{{"data", {charge}}};
      });
  // With an object instead of that array the result is an empty list rather than a failure.
  EXPECT_TRUE(kStripe.read_payments(json::parse(R"({"data":{}})"), kToday).empty());
}

}  // namespace
}  // namespace kestrune::domain::providers
