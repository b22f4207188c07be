// Each provider's synchronisation over the sync route, against a fake of the provider on
// 127.0.0.1 that answers with the provider's member names and records what it was sent.
#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "support/fake_http.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using testing::Reply;
using testing::TestServer;

// One server, one admin session and one fake provider per test. A test points a connector at the
// fake through `base_url` or `api_base`, sets the answer, runs the sync, and then checks three
// sides: the reply, the request the fake recorded and the rows in the database.
class ProviderSync : public ::testing::Test {
 protected:
  // The provider doubles as the connector's name. The id that comes back is what `sync` needs.
  std::string create(const std::string& provider, json config, json credentials) {
    return testing::integration::create_connector(server, admin,
                                                  {{"provider", provider},
                                                   {"name", provider},
                                                   {"config", std::move(config)},
                                                   {"credentials", std::move(credentials)}});
  }
  json sync(const std::string& id) {
    const Reply reply = call(server, "POST", "/api/v1/integrations/" + id + "/sync", admin);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. On
    // a failure the body is printed and the test goes on with whatever JSON came back.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }
  // The whole reply is compared with this object, so an extra or missing member fails a test as
  // surely as a wrong count.
  static json synced(int processed, int skipped, const std::string& note) {
    return {{"note", note}, {"processed", processed}, {"skipped", skipped}, {"status", "synced"}};
  }
  // The fake answers `body` to every request.
  void answer(std::string body) {
    // The handler owns its copy of the body and stays in place until the next `answer`, so
    // repeated syncs see the same data.
    provider.set_handler([body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }
  std::string rows(const std::string& sql) const { return testing::integration::rows(server, sql); }
  // Needs at least one recorded request, as `back()` on an empty list is undefined. The target
  // holds the path and the query still percent-encoded, which lets the tests check the encoding
  // too.
  std::string last_request() const {
    const auto r = provider.requests().back();
    return r.method + " " + r.target;
  }

  // Declaration order matters here: `admin` is initialised by a call on `server`, so the server
  // has to be constructed first.
  TestServer server;
  std::string admin = server.session("admin1", true);
  test::FakeHttp provider;
};

TEST_F(ProviderSync, WooCommerceOrdersFromTheCursorOn) {
  // The trailing slash in the base URL must not be doubled: the path requested below is
  // /shop/wp-json, not /shop//wp-json.
  const std::string id = create("woocommerce", {{"base_url", provider.url("/shop/")}, {"mark_paid", true}},
                                {{"consumer_key", "ck"}, {"consumer_secret", "cs"}});
  // The first order is complete. The second has no line items and a modified date that is no date,
  // so it is counted as skipped and must not become the cursor, although "later" sorts after any
  // digit.
  answer(
      R"([{"id":101,"number":"W101","date_created_gmt":"2024-03-05T10:00:00","date_modified_gmt":"2024-03-05T11:00:00+02:00",
             "date_paid_gmt":"2024-03-05T10:01:00","billing":{"email":"a@b.nl","first_name":"Jan","last_name":"Smit"},
             "line_items":[{"name":"Mok","quantity":2,"price":10,"subtotal":"20.00","subtotal_tax":"4.20",
                            "total":"20.00","total_tax":"4.20"}]},
            {"id":"102","date_modified_gmt":"later"}])");
  // The note counts the processed orders alone. No cursor is stored yet, so the first request has
  // no `modified_after`.
  EXPECT_EQ(sync(id), synced(1, 1, "1 orders"));
  EXPECT_EQ(last_request(),
            "GET /shop/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc"
            "&status=processing,completed");
  // The key and secret travel in the header; the URL checked above contains neither.
  EXPECT_EQ(provider.requests().back().header("Authorization"), "Basic Y2s6Y3M=");

  // An order seen before still counts as processed. That it isn't stored twice shows further down,
  // where two runs leave one invoice and one payment.
  EXPECT_EQ(sync(id), synced(1, 1, "1 orders"));  // the same answer again
  // The cursor is encoded in full: the colons become %3A and the plus of the offset %2B, since a
  // bare plus in a query reads as a space. `dates_are_gmt` joins the query together with the
  // cursor.
  EXPECT_EQ(last_request(),
            "GET /shop/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc"
            "&status=processing,completed&modified_after=2024-03-05T11%3A00%3A00%2B02%3A00&dates_are_gmt=true");
  EXPECT_EQ(rows("SELECT number, status, reference, issue_date FROM invoices"),
            "2024-0001|paid|WooCommerce #W101|2024-03-05");
  // 20.00 plus 4.20 tax makes 24.20. The payment's reference is built from the order's id, 101,
  // while the invoice's reference uses its number, W101.
  EXPECT_EQ(rows("SELECT amount, method, reference FROM payments"), "24.20|external|woo-order-101");
  // The cursor is kept as the provider wrote it, with its +02:00 offset, so it can be sent back
  // unchanged.
  EXPECT_EQ(rows("SELECT last_cursor, last_status, last_note FROM integrations"),
            "2024-03-05T11:00:00+02:00|ok|1 orders");
  // Both runs leave a row, also the second, which added no invoice. The two rows are alike, so the
  // result holds even if they start at the same instant.
  EXPECT_EQ(rows("SELECT status, processed, skipped, note FROM integration_runs ORDER BY started_at"),
            "ok|1|1|1 orders\nok|1|1|1 orders");
}

// An object where the list of orders belongs fails the run as a whole. `sync` isn't used here
// because it expects a 200. The cursor stays null, so the next run starts from the beginning
// again.
TEST_F(ProviderSync, WooCommerceNeedsAnArray) {
  const std::string id = create("woocommerce", {{"base_url", provider.url()}}, json::object());
  answer(R"({"code":"woocommerce_rest_cannot_view"})");
  const Reply reply = call(server, "POST", "/api/v1/integrations/" + id + "/sync", admin);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json, testing::error_key("error.connector.bad_response"));
  EXPECT_EQ(rows("SELECT last_cursor IS NULL, last_status FROM integrations"), "1|error");
}

TEST_F(ProviderSync, ShopifyOrdersWithTheAccessToken) {
  const std::string id = create("shopify", {{"base_url", provider.url()}}, {{"access_token", "shpat_1"}});
  // Both timestamps show the same clock time but differ in offset, so the +02:00 in the next query
  // proves that the cursor comes from `updated_at` and not from `created_at`.
  answer(R"({"orders":[{"id":9001,"order_number":1001,"email":"k@x.nl","updated_at":"2024-03-05T10:00:00+02:00",
             "created_at":"2024-03-05T10:00:00-05:00","financial_status":"paid","taxes_included":true,
             "customer":{"first_name":"Kim","last_name":"Vos"},"billing_address":{"zip":"1000 AA"},
             "line_items":[{"title":"Thee","quantity":1,"price":"12.10","tax_lines":[{"rate":0.21}]}]}]})");
  EXPECT_EQ(sync(id), synced(1, 0, "1 orders"));
  EXPECT_EQ(sync(id), synced(1, 0, "1 orders"));
  // Two kinds of plus: the one in `updated_at+asc` stands for a space, the one of the cursor's
  // offset has to be written as %2B.
  EXPECT_EQ(last_request(),
            "GET /admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=50"
            "&updated_at_min=2024-03-05T10%3A00%3A00%2B02%3A00");
  EXPECT_EQ(provider.requests().back().header("X-Shopify-Access-Token"), "shpat_1");
  // mark_paid is off: finalized, not paid.
  EXPECT_EQ(rows("SELECT number, status, reference FROM invoices"), "2024-0001|sent|Shopify #1001");
  // One relation after two runs, put together from three places: the name from `customer`, the
  // email from the order itself and the postal code from `billing_address`.
  EXPECT_EQ(rows("SELECT name, email, postal_code FROM relations"), "Kim Vos|k@x.nl|1000 AA");
}

// The config has no `mark_paid`, yet the invoice ends up paid, where the Shopify order above
// stayed at sent.
TEST_F(ProviderSync, LightspeedSalesArePaid) {
  const std::string id = create("lightspeed", {{"base_url", provider.url()}}, {{"api_token", "lt"}});
  // The second sale has no lines and is skipped. The blanks around the first register number check
  // that " 2 " and "2" are treated alike.
  answer(R"({"sales":[{"id":1042,"completed_at":"2024-03-05T09:00:00Z","register":" 2 ",
             "lines":[{"description":"Brood","quantity":2,"unit_price":3.025}]},
            {"id":1043,"completed_at":"2024-03-05T09:30:00Z","register":"2","lines":[]}]})");
  EXPECT_EQ(sync(id), synced(1, 1, "1 verkopen"));
  EXPECT_EQ(sync(id), synced(1, 1, "1 verkopen"));
  // The cursor is 09:30, the time of the skipped sale, so a sale that can't be invoiced still
  // moves the cursor on.
  EXPECT_EQ(last_request(), "GET /api/v1/sales?status=completed&order=completed_at+asc&since=2024-03-05T09%3A30%3A00Z");
  EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer lt");
  EXPECT_EQ(rows("SELECT number, status, reference, prices_include_vat FROM invoices"), "2024-0001|paid|Kassa 1042|1");
  EXPECT_EQ(rows("SELECT name FROM relations"), "Kassaverkoop");  // both sales: register 2
}

TEST_F(ProviderSync, ASecondRunOfOneIntegrationWaitsForTheFirst) {
  const std::string id = create("lightspeed", {{"base_url", provider.url()}}, json::object());
  // The `since` parameter tells the runs apart: a run has it once a cursor is stored. Were the
  // second run to start too early, it would ask without `since` and be given the sale a second
  // time.
  provider.set_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("since")) {
      res.set_content(R"({"sales":[]})", "application/json");
      return;
    }
    // Keeps the first run open, so that the second call arrives while it is still busy.
    provider.hang(std::chrono::milliseconds(300));
    res.set_content(R"({"sales":[{"id":1,"completed_at":"t1","lines":[{"unit_price":"1"}]}]})", "application/json");
  });
  std::thread first([&] { sync(id); });
  // Once the fake has the first request, the first run is known to be under way, so the call below
  // is certain to be the second.
  ASSERT_TRUE(provider.wait_for_requests(1, std::chrono::seconds(5)));
  sync(id);
  first.join();
  // The second run began once the first had stored its cursor.
  ASSERT_EQ(provider.request_count(), 2u);
  EXPECT_EQ(provider.requests()[1].target, "/api/v1/sales?status=completed&order=completed_at+asc&since=t1");
  EXPECT_EQ(rows("SELECT count(*) FROM invoices"), "1");
  EXPECT_EQ(rows("SELECT status, processed FROM integration_runs ORDER BY started_at"), "ok|1\nok|0");
}

// The invoices come from a separate fake shop, then Mollie pays one and Stripe the other. Neither
// shop order asks for `mark_paid`, so both invoices are still open when the payments arrive.
TEST_F(ProviderSync, PaymentProvidersPayTheInvoiceTheyName) {
  // Two finalized, unpaid invoices to pay: 2024-0001 (121.00) and 2024-0002 (12.10).
  test::FakeHttp shop([](const httplib::Request&, httplib::Response& res) {
    // The orders don't say `taxes_included`, so tax is added: 100.00 at 0.21 gives 121.00 and
    // 10.00 gives 12.10, the exact amounts paid below.
    res.set_content(R"({"orders":[
      {"id":1,"created_at":"2024-03-05","line_items":[{"price":"100.00","tax_lines":[{"rate":0.21}]}]},
      {"id":2,"created_at":"2024-03-05","line_items":[{"price":"10.00","tax_lines":[{"rate":0.21}]}]}]})",
                    "application/json");
  });
  sync(create("shopify", {{"base_url", shop.url()}}, json::object()));

  const std::string mollie = create("mollie", {{"api_base", provider.url("/m")}}, {{"api_key", "test_k"}});
  // Three outcomes: tr_1 names its invoice in the metadata and is booked, tr_2 names one that
  // doesn't exist and is skipped, and tr_3 isn't paid yet and appears in neither count.
  answer(R"({"_embedded":{"payments":[
      {"id":"tr_1","status":"paid","amount":{"value":"121.00","currency":"EUR"},"paidAt":"2024-03-06T10:00:00+00:00",
       "metadata":{"invoice_number":"2024-0001"}},
      {"id":"tr_2","status":"paid","amount":{"value":"5.00"},"description":"Factuur 9999"},
      {"id":"tr_3","status":"open","description":"Factuur 2024-0002"}]}})");
  EXPECT_EQ(sync(mollie), synced(1, 1, "1 betaling(en)"));
  EXPECT_EQ(last_request(), "GET /m/v2/payments?limit=100");
  EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer test_k");
  // The known tr_1 drops out of both counts, whereas the unmatched tr_2 is looked at again and
  // skipped again.
  EXPECT_EQ(sync(mollie), synced(0, 1, "0 betaling(en)"));  // tr_1 is known now

  const std::string stripe = create("stripe", {{"api_base", provider.url("/s")}}, {{"secret_key", "sk_1"}});
  // Stripe gives amounts in cents and times in Unix seconds: 1210 becomes 12.10 and 1709596800
  // becomes 2024-03-05. A status of succeeded isn't enough, as ch_2 with `paid` false is passed
  // over without being counted.
  answer(R"({"data":[{"id":"ch_1","status":"succeeded","paid":true,"amount":1210,"currency":"eur","created":1709596800,
                      "description":"Invoice 2024-0002"},
                     {"id":"ch_2","status":"succeeded","paid":false,"amount":1210,"currency":"eur",
                      "description":"Invoice 2024-0002"}]})");
  EXPECT_EQ(sync(stripe), synced(1, 0, "1 betaling(en)"));
  EXPECT_EQ(last_request(), "GET /s/v1/charges?limit=100");
  EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk_1");
  EXPECT_EQ(sync(stripe), synced(0, 0, "0 betaling(en)"));

  EXPECT_EQ(
      rows("SELECT i.number, i.status, p.amount, p.paid_on, p.method, p.reference FROM payments p JOIN invoices i "
           "ON i.id = p.invoice_id ORDER BY i.number"),
      "2024-0001|paid|121.00|2024-03-06|mollie|tr_1\n2024-0002|paid|12.10|2024-03-05|stripe|ch_1");
  // Booked payments leave a reference under the entity type of their provider; tr_2, tr_3 and ch_2
  // leave none.
  EXPECT_EQ(rows("SELECT entity_type, external_ref FROM external_refs WHERE entity_type IN ('mollie_payment', "
                 "'stripe_charge') ORDER BY external_ref"),
            "stripe_charge|ch_1\nmollie_payment|tr_1");
  // Stripe runs store no cursor, so a repeat has to recognise the charges it has already booked,
  // as the run with 0 processed and 0 skipped showed.
  EXPECT_EQ(rows("SELECT last_cursor IS NULL FROM integrations WHERE id = '" + stripe + "'"), "1");
}

TEST_F(ProviderSync, PaymentsWhoseAmountIsNoDecimalAboveZeroAreSkippedAndLogged) {
  test::FakeHttp shop([](const httplib::Request&, httplib::Response& res) {
    // Creates the open invoice 2024-0001 that the payments below name. Without it they would be
    // skipped for want of an invoice, and the amount check would go untested.
    res.set_content(R"({"orders":[{"id":1,"created_at":"2024-03-05","line_items":[{"price":"42.00"}]}]})",
                    "application/json");
  });
  sync(create("shopify", {{"base_url", shop.url()}}, json::object()));
  // Set up before the payment syncs, because it has to be in place when they log their warnings.
  storage::testing::LogCapture log(core::kConnectorLog);

  const std::string mollie = create("mollie", {{"api_base", provider.url()}}, {{"api_key", "k"}});
  json payments = json::array();
  // The exponent form 1e308 is refused although it is above zero, and so is 5, which is a JSON
  // number where Mollie sends a string. The empty object at the end is a marker for an amount
  // without a value.
  const json amounts[] = {"-50.82", "", "abc", "1e308", "0", "0.00", 5, json::object()};
  for (std::size_t i = 0; i < std::size(amounts); ++i) {
    json amount = amounts[i].is_object() ? json::object() : json{{"value", amounts[i]}};
    // The index goes into the id, so a warning leads back to its amount: tr_0 is -50.82 and tr_3
    // is 1e308.
    payments.push_back({{"id", "tr_" + std::to_string(i)},
                        {"status", "paid"},
                        {"amount", amount},
                        {"metadata", {{"invoice_number", "2024-0001"}}}});
  }
  answer(json{{"_embedded", {{"payments", payments}}}}.dump());
  EXPECT_EQ(sync(mollie), synced(0, 8, "0 betaling(en)"));

  const std::string stripe = create("stripe", {{"api_base", provider.url()}}, {{"secret_key", "s"}});
  // Stripe's amounts are whole cents, so the cases left to refuse here are zero and below.
  answer(R"({"data":[{"id":"ch_2","status":"succeeded","paid":true,"amount":0,"description":"Invoice 2024-0001"},
                     {"id":"ch_3","status":"succeeded","paid":true,"amount":-1210,"description":"Invoice 2024-0001"}]})");
  EXPECT_EQ(sync(stripe), synced(0, 2, "0 betaling(en)"));

  EXPECT_EQ(rows("SELECT COUNT(*) FROM payments"), "0");
  // A refused payment isn't marked as known either.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM external_refs WHERE entity_type IN ('mollie_payment', 'stripe_charge')"), "0");
  const auto lines = log.lines();
  // Looks for four sample warnings anywhere in the log, so their order and the lines between them
  // don't matter.
  for (const char* line : {"warning mollie sync: tr_0 overgeslagen: error.payment.invalid_amount",
                           "warning mollie sync: tr_3 overgeslagen: error.payment.invalid_amount",
                           "warning stripe sync: ch_2 overgeslagen: error.payment.invalid_amount",
                           "warning stripe sync: ch_3 overgeslagen: error.payment.invalid_amount"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace kestrune::api
