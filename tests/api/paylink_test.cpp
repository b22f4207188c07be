/*
 * Tests the payment link routes, for office users and for the public, against one fake provider
 * that answers as Mollie or as Stripe depending on the path. The fixture points both provider
 * addresses at that fake and starts with Mollie chosen. A test then creates and finalizes a
 * document, asks for a link, and compares the reply with the request the provider recorded. The
 * fake reads `answer` and `status` when a request arrives, so a test sets them before the call.
 * Refusals that need no provider are proved by a request count of zero.
 */
#include "api/paylink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/account_users.hpp"
#include "api/invoices.hpp"
#include "api/public_doc.hpp"
#include "deliver/http_client.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::call;
using testing::error_key;
using testing::TestServer;

// The merge lets one test create a document, share it and have it paid through the same server.
// The 500 ms are far shorter than the 5 s the fake can hang, so the hanging case ends as a failure
// and not as a late success.
Router paylink_test_router() {
  Router router = invoices_router();
  router.merge(public_doc_router());
  router.merge(paylink_router(500ms));
  return router;
}

// A provider as it answers: Mollie's payment link or Stripe's checkout session with their
// own member names, or one of the failures chosen by `answer`.
class PayLinks : public ::testing::Test {
 protected:
  std::string answer = "ok";
  test::FakeHttp provider{[this](const httplib::Request& req, httplib::Response& res) {
    // There is no else: after the pause the code falls through to a good reply, so only the delay
    // can make this case fail.
    if (answer == "hang") provider.hang(5s);
    if (answer == "status") {
      res.status = status;
      res.set_content(R"({"detail":"refused"})", "application/hal+json");
    } else if (answer == "html") {
      res.set_content("<html>onderhoud</html>", "text/html");
    } else if (answer == "no_link") {
      // Well-formed JSON with a `_links` member but no `paymentLink` in it, so parsing succeeds
      // and only the lookup of the address fails.
      res.set_content(R"({"id":"pl_1","_links":{"self":{"href":"x"}}})", "application/hal+json");
    } else if (req.path == "/v2/payment-links") {
      res.status = 201;
      res.set_content(
          R"({"resource":"payment-link","id":"pl_4Y0eZitmBnQ6IDoMqZQKh","_links":{"paymentLink":)"
          R"({"href":"https://paymentlink.mollie.com/payment/4Y0eZitmBnQ6IDoMqZQKh/","type":"text/html"}}})",
          "application/hal+json");
    } else {
      res.set_content(
          R"({"id":"cs_test_a1","object":"checkout.session","url":"https://checkout.stripe.com/c/pay/cs_test_a1"})",
          "application/json");
    }
  }};
  // Used only while `answer` is "status"; the other answers set their own status or leave the
  // default.
  int status = 500;
  TestServer server{paylink_test_router()};
  std::string session = server.session("kantoor", false);

  // The extra slashes must be dropped when the address is built, as the tests expect targets such
  // as "/v2/payment-links" exactly. The blanks around the key are there for the Authorization
  // check.
  void SetUp() override {
    server.set_setting("default", "mollie_api_base", provider.url("//"));
    server.set_setting("default", "stripe_api_base", provider.url("/"));
    use("mollie", " live_key ");
  }
  // Every word but "stripe" stores the key under the Mollie name, including "none" and the
  // misspelt words some cases use. The key of the other provider stays as it was, so after a
  // switch to Stripe the Mollie key from SetUp is still stored.
  void use(const std::string& provider_word, const std::string& api_key) {
    server.set_setting("default", "payment_provider", provider_word);
    const std::string name = provider_word == "stripe" ? "stripe_api_key" : "mollie_api_key";
    server.write([&](storage::Tx& tx) {
      storage::set_credential_setting(tx, *server.state().secret_key, "default", name, api_key);
    });
  }
  void sql(const std::string& statement) { testing::exec(server, statement); }
  // A document of one line at `price` (21 %); finalized unless `draft`. Its id.
  std::string document(const std::string& kind, const std::string& price, bool draft = false) {
    // A test may create several documents, so the insert has to tolerate a relation that already
    // exists.
    sql("INSERT OR IGNORE INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant')");
    // Prices include VAT, so `price` is the gross amount itself: "50" leaves exactly 50 to pay.
    const json body = {
        {"kind", kind},
        {"relation_id", "000001"},
        {"issue_date", "2025-03-01"},
        {"prices_include_vat", true},
        {"currency", "USD"},
        {"lines",
         {{{"line_nr", 1}, {"description", "Werk"}, {"quantity", "1"}, {"unit_price", price}, {"vat", "standard"}}}}};
    const std::string id = call(server, "POST", "/api/v1/invoices", session, body.dump()).json.value("id", "");
    if (!draft) {
      EXPECT_EQ(call(server, "POST", "/api/v1/invoices/" + id + "/finalize", session).status, 200);
    }
    return id;
  }
  testing::Reply office(const std::string& id) {
    return call(server, "POST", "/api/v1/invoices/" + id + "/payment-link", session);
  }
  std::string token(const std::string& id) {
    return call(server, "POST", "/api/v1/invoices/" + id + "/share", session).json.value("token", "");
  }
  std::string number(const std::string& id) {
    return call(server, "GET", "/api/v1/invoices/" + id, session).json["invoice"].value("number", "");
  }
};

TEST_F(PayLinks, MollieGetsTheOpenAmountCutToCents) {
  const std::string id = document("invoice", "112.35");
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p', '" + id +
      "', '99.995', '2025-03-02')");
  const auto reply = office(id);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json, (json{{"provider_ref", "pl_4Y0eZitmBnQ6IDoMqZQKh"},
                              {"url", "https://paymentlink.mollie.com/payment/4Y0eZitmBnQ6IDoMqZQKh/"}}));
  // One call to the route makes one request to the provider.
  ASSERT_EQ(provider.request_count(), 1u);
  const auto sent = provider.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v2/payment-links");
  // The key's blanks are sent; HTTP readers drop the trailing one.
  EXPECT_EQ(sent.header("Authorization"), "Bearer  live_key");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Gross 112.35 less 99.995 paid is 12.355, cut (not rounded) to 12.35; a USD document still
  // goes out in euro.
  EXPECT_EQ(json::parse(sent.body), (json{{"amount", {{"currency", "EUR"}, {"value", "12.35"}}},
                                          {"description", "Factuur " + number(id)},
                                          {"metadata", {{"invoice_number", number(id)}}}}));
}

TEST_F(PayLinks, StripeFromThePublicRouteAnswersTheUrlAlone) {
  use("stripe", "sk_test_1");
  const std::string id = document("invoice", "12.355");
  const auto reply = call(server, "POST", "/api/v1/public/doc/" + token(id) + "/pay");  // no session
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The public reply leaves out the `provider_ref` that the office route returns.
  EXPECT_EQ(reply.json, (json{{"url", "https://checkout.stripe.com/c/pay/cs_test_a1"}}));
  const auto sent = provider.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/checkout/sessions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk_test_1");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  const std::string n = number(id);
  // The whole form is compared as text, so the order of the fields and their encoding count:
  // brackets become %5B and %5D, the blank in the description a plus. The price 12.355 is sent as
  // 1236 whole cents, rounded up, where the Mollie request cuts the same amount to 12.35. The
  // return address is the one used when the company has set none.
  EXPECT_EQ(sent.body,
            "mode=payment&success_url=https%3A%2F%2Fpay.kestrune.nl%2Fbetaald"
            "&line_items%5B0%5D%5Bquantity%5D=1&line_items%5B0%5D%5Bprice_data%5D%5Bcurrency%5D=eur"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bunit_amount%5D=1236"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bproduct_data%5D%5Bname%5D=Factuur+" +
                n + "&metadata%5Binvoice_number%5D=" + n);

  // The blanks around this address are kept and show up as a plus at either end of the encoded
  // value.
  server.set_setting("default", "payment_return_url", " https://shop.nl/dank ");
  // A second call for the same invoice asks the provider again, which is why the next line reads
  // request 1.
  ASSERT_EQ(office(id).status, 200);
  EXPECT_NE(provider.requests().at(1).body.find("success_url=+https%3A%2F%2Fshop.nl%2Fdank+&"), std::string::npos);
}

TEST_F(PayLinks, ProviderFailuresArePayFailed) {
  const std::string id = document("invoice", "50");
  struct Case {
    const char* name;
    std::string answer;
    int status;
  };
  // The status matters only in the "status" rows. The others fail on the content or the delay,
  // although the provider reports success.
  const Case cases[] = {
      {"refused_400", "status", 400}, {"refused_401", "status", 401}, {"refused_422", "status", 422},
      {"server_500", "status", 500},  {"not_json", "html", 200},      {"no_link", "no_link", 201},
      {"hangs", "hang", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    status = c.status;
    // The caller gets 400 and one key whatever the provider answered, a 500 or a timeout included.
    const auto reply = office(id);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, error_key("error.pay.failed"));
    // The provider's own explanation contains this word and must not reach the caller.
    EXPECT_EQ(reply.body.find("refused"), std::string::npos);
  }
  // The capture starts after the cases above, so the one expected line belongs to the refused
  // connection below.
  storage::testing::LogCapture log(core::kOutboundLog);
  server.set_setting("default", "mollie_api_base", "http://127.0.0.1:1");
  EXPECT_EQ(office(id).json, error_key("error.pay.failed"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning betaallink bij http://127.0.0.1:1/")) << lines[0];
}

TEST_F(PayLinks, EarlierChecksRefuseBeforeTheProviderIsAsked) {
  const std::string draft = document("invoice", "50", true);
  const std::string quote = document("quote", "50");
  const std::string cancelled = document("invoice", "50");
  sql("UPDATE invoices SET status = 'cancelled' WHERE id = '" + cancelled + "'");
  const std::string paid = document("invoice", "50");
  // The payment equals the gross of 50, so the invoice is still finalized but has nothing open.
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p', '" + paid +
      "', '50.00', '2025-03-02')");
  const std::string open = document("invoice", "50");

  struct Case {
    const char* name;
    std::string id;
    std::string provider;
    std::string key;
    std::string expected;
  };
  // The rows also fix the order of the checks: the paid invoice reports that nothing is open
  // although no provider is chosen, so the amount is looked at before the settings. Provider words
  // must match exactly, so a capital or a trailing blank counts as not configured, as does a key
  // of blanks only.
  const Case cases[] = {
      {"draft", draft, "mollie", "k", "error.payment.not_finalized"},
      {"quote", quote, "mollie", "k", "error.payment.not_finalized"},
      {"cancelled", cancelled, "mollie", "k", "error.payment.not_finalized"},
      {"paid_without_provider", paid, "none", "", "error.pay.nothing_open"},
      {"provider_capital", open, "Mollie", "k", "error.pay.not_configured"},
      {"provider_blank_after", open, "mollie ", "k", "error.pay.not_configured"},
      {"key_blank", open, "stripe", "   ", "error.pay.not_configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.provider, c.key);
    EXPECT_EQ(office(c.id).json, error_key(c.expected));
  }
  // Restores a working configuration first, so the only thing wrong in the next call is the stored
  // key.
  use("mollie", "k");
  // This text was not written through the sealing function, and it must read as not configured
  // instead of ending in an internal error.
  sql("UPDATE settings SET value = 'enc:00ff' WHERE company_id = 'default' AND key = 'mollie_api_key'");
  EXPECT_EQ(office(open).json, error_key("error.pay.not_configured"));
  EXPECT_EQ(office("nope").status, 404);
  // The public route makes the same check as the office route: a share token does not make a
  // cancelled document payable.
  EXPECT_EQ(call(server, "POST", "/api/v1/public/doc/" + token(cancelled) + "/pay").json,
            error_key("error.payment.not_finalized"));
  // Counted over the whole test, so none of the refusals above reached the provider first.
  EXPECT_EQ(provider.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::api
