/*
 * Checks how open amounts, invoice numbers and provider answers are turned into what Mollie and
 * Stripe are sent, and what is read back from them. The cases cover three stages: the amount
 * texts, the request bodies and addresses, and the link taken out of an answer. The tests share
 * only dec and no state, so their order does not matter. The providers part ways on fractions of a
 * cent, so the same open amount can ask for different sums.
 */
#include "payments/payment_links.hpp"

#include <gtest/gtest.h>

namespace kestrune::payments {
namespace {

// The parse result is dereferenced unchecked, so only literals that parse may be passed.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

TEST(PaymentLinks, Amounts) {
  struct Case {
    const char* open;
    const char* mollie;  // cut to cents
    const char* stripe;  // cents, half to even
  };
  // 12.345 is 1234.5 cents: Mollie drops the half cent, Stripe goes to the even 1234. 12.355 is
  // 1235.5 cents, where the even neighbour lies above: 1236 against 12.35.
  const Case cases[] = {
      {"12.345", "12.34", "1234"}, {"12.355", "12.35", "1236"},   {"10", "10.00", "1000"}, {"0.004", "0.00", "0"},
      {"12.349", "12.34", "1235"}, {"102.85", "102.85", "10285"}, {"0.5", "0.50", "50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    EXPECT_EQ(mollie_amount_value(dec(c.open)), c.mollie);
    EXPECT_EQ(stripe_unit_amount(dec(c.open)), c.stripe);
  }
}

TEST(PaymentLinks, RequestBodies) {
  EXPECT_EQ(mollie_payment_link_body(dec("12.345"), "F2025-0001"),
            R"({"amount":{"currency":"EUR","value":"12.34"},"description":"Factuur F2025-0001",)"
            R"("metadata":{"invoice_number":"F2025-0001"}})");
  EXPECT_EQ(stripe_checkout_body(dec("12.355"), "F 1&2", "https://shop.nl/ok?x=1"),
            "mode=payment&success_url=https%3A%2F%2Fshop.nl%2Fok%3Fx%3D1&line_items%5B0%5D%5Bquantity%5D=1"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bcurrency%5D=eur"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bunit_amount%5D=1236"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bproduct_data%5D%5Bname%5D=Factuur+F+1%262"
            "&metadata%5Binvoice_number%5D=F+1%262");
}

TEST(PaymentLinks, ProviderUrlDropsEveryTrailingSlash) {
  EXPECT_EQ(provider_url("https://api.mollie.com//", "/v2/payment-links"), "https://api.mollie.com/v2/payment-links");
  EXPECT_EQ(provider_url("http://h:1/base", "/v1/checkout/sessions"), "http://h:1/base/v1/checkout/sessions");
}

TEST(PaymentLinks, ReadingAnswers) {
  struct Case {
    const char* name;
    bool mollie;
    const char* body;
    std::optional<std::string> url;
    std::string ref;
  };
  // A missing or non-text id only empties provider_ref; a missing or non-text link address refuses
  // the whole answer.
  const Case cases[] = {
      {"mollie", true,
       R"({"id":"pl_4Y0eZitmBnQ6IDoMqZQKh","_links":{"paymentLink":{"href":"https://paymentlink.mollie.com/payment/x"}}})",
       "https://paymentlink.mollie.com/payment/x", "pl_4Y0eZitmBnQ6IDoMqZQKh"},
      {"mollie_numeric_id", true, R"({"id":7,"_links":{"paymentLink":{"href":"u"}}})", "u", ""},
      {"mollie_no_link", true, R"({"id":"pl_1","_links":{"self":{"href":"u"}}})", std::nullopt, ""},
      {"mollie_href_not_text", true, R"({"_links":{"paymentLink":{"href":1}}})", std::nullopt, ""},
      {"stripe", false,
       R"({"id":"cs_test_a1","object":"checkout.session","url":"https://checkout.stripe.com/c/pay/cs_test_a1"})",
       "https://checkout.stripe.com/c/pay/cs_test_a1", "cs_test_a1"},
      {"stripe_no_id", false, R"({"url":"u"})", "u", ""},
      {"stripe_url_null", false, R"({"id":"cs_1","url":null})", std::nullopt, ""},
      {"not_json", false, "<html>ok</html>", std::nullopt, ""},
      {"array", false, R"(["url"])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto link = c.mollie ? read_mollie_link(c.body) : read_stripe_link(c.body);
    // ASSERT leaves the test here on a mismatch, so *c.url below is read only when it holds a
    // value.
    ASSERT_EQ(link.has_value(), c.url.has_value());
    if (!link) continue;
    EXPECT_EQ(link->url, *c.url);
    EXPECT_EQ(link->provider_ref, c.ref);
  }
}

}  // namespace
}  // namespace kestrune::payments
