/*
 * Checks the Mollie provider object, from the request for the payments list to the payment items
 * read from the answer. The mapping rows go one at a time through the shared payment checker,
 * wrapped in the nested envelope that the reader expects. They cover status, id, invoice number
 * and date, and then the amount that is left after refunds and chargebacks.
 */
#include <gtest/gtest.h>

#include "domain/providers/items_text.hpp"

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace testing;

TEST(Mollie, PaymentsRequest) {
  // The cursor passed here must not show up in the URL, while the limit does. With no api_base in
  // the settings the public host is used.
  const ListRequest request = kMollie.request({}, {{"api_key", "live_k"}}, "ignored", 100);
  EXPECT_EQ(request.url, "https://api.mollie.com/v2/payments?limit=100");
  EXPECT_EQ(request.headers, (std::vector<RequestHeader>{{"Authorization", "Bearer live_k"}}));
  EXPECT_EQ(kMollie.request({{"api_base", "http://127.0.0.1:9//"}}, {}, std::nullopt, 1).url,
            "http://127.0.0.1:9/v2/payments?limit=1");
}

TEST(Mollie, PaymentMapping) {
  // Refunded and charged back amounts are subtracted: 121.00 - 21.00 - 100.00 leaves 0.00, and the
  // payment is still usable. A deduction that is not given as text inside an object counts as
  // nothing. An unreadable amount such as "abc" is passed on unchanged. The last row subtracts the
  // largest 96-bit number from its own negative, which no longer fits, and the amount becomes an
  // empty text. The currency is put in upper case and stays empty when absent.
  check_payment_cases(
      kMollie,
      {
          {R"({"id":"tr_1","status":"paid","amount":{"value":"10.00","currency":"usd"},
              "paidAt":"2024-03-05T10:00:00+00:00","metadata":{"invoice_number":" 2024-0001 "},"description":"Factuur 9"})",
           "usable|2024-0001|USD|10.00|2024-03-05|mollie|tr_1"},
          {R"({"id":"tr_2","status":"paid","amount":{"value":12.5},"description":"Invoice 2024-0002","paidAt":"2024-03"})",
           "usable|2024-0002||0|2026-12-16|mollie|tr_2"},
          {R"({"id":"tr_3","status":"paid","description":"factuur 7","paidAt":null})",
           "usable|factuur 7||0|2026-12-16|mollie|tr_3"},
          {R"({"id":"tr_4","status":"paid","amount":{"value":""},"paidAt":"2024-13-99T"})",
           "usable|-|||2024-13-99|mollie|tr_4"},
          {R"({"id":5,"status":"paid"})", "no_id|-|||||"},
          {R"({"status":"paid"})", "no_id|-|||||"},
          {R"({"id":"tr_6","status":"Paid"})", "ignored|-|||||"},
          {R"({"id":"tr_7","status":"open"})", "ignored|-|||||"},
          {R"({"id":"tr_8"})", "ignored|-|||||"},

          // the money kept
          {R"({"id":"tr_9","status":"paid","amount":{"value":"121.00","currency":"EUR"},
              "amountRefunded":{"value":"21.00","currency":"EUR"},"amountRemaining":{"value":"100.00","currency":"EUR"}})",
           "usable|-|EUR|100.00|2026-12-16|mollie|tr_9"},
          {R"({"id":"tr_10","status":"paid","amount":{"value":"121.00","currency":"EUR"},
              "amountRefunded":{"value":"21.00"},"amountChargedBack":{"value":"100.00"}})",
           "usable|-|EUR|0.00|2026-12-16|mollie|tr_10"},
          {R"({"id":"tr_11","status":"paid","amount":{"value":"121.00"},"amountRefunded":{"value":"0.00"}})",
           "usable|-||121.00|2026-12-16|mollie|tr_11"},
          {R"({"id":"tr_12","status":"paid","amount":{"value":"121.00"},"amountRefunded":{"value":21},
              "amountChargedBack":"all"})",
           "usable|-||121.00|2026-12-16|mollie|tr_12"},
          {R"({"id":"tr_13","status":"paid","amount":{"value":"abc"},"amountRefunded":{"value":"1.00"}})",
           "usable|-||abc|2026-12-16|mollie|tr_13"},
          {R"({"id":"tr_14","status":"paid","amount":{"value":"-79228162514264337593543950335"},
              "amountRefunded":{"value":"79228162514264337593543950335"}})",
           "usable|-|||2026-12-16|mollie|tr_14"},
      },
      [](const json& payment) {
        return json{{"_embedded", {{"payments", {payment}}}}};
      });
  // A "payments" list at the top level, outside "_embedded", gives no items.
  EXPECT_TRUE(kMollie.read_payments(json::parse(R"({"payments":[{"id":"x","status":"paid"}]})"), kToday).empty());
}

}  // namespace
}  // namespace kestrune::domain::providers
