// Webhook events of finalizing and payments, and the administrator's test ping, against a
// fake receiver on 127.0.0.1 that checks the signature as a real receiver would.
#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "api/lifecycle_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

using namespace std::chrono_literals;

// The fraction of a second may be missing or have 3, 6 or 9 digits, and the offset has to be
// written +00:00. regex_match wants the whole text, so "2025-01-31T10:00:00.5+00:00" fails, and so
// does a time that ends in Z.
const std::regex kOccurredAt(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Once every event raised so far is delivered or given up, exactly `count` requests arrived.
void expect_no_more(const TestServer& server, const test::FakeHttp& receiver, std::size_t count) {
  // Wait before counting: a surplus request still on its way would otherwise arrive after the
  // check and go unnoticed.
  server.wait_idle();
  EXPECT_EQ(receiver.request_count(), count);
}

TEST_F(LifecycleTest, FinalizedEventIsSignedWithTheStoredSecret) {
  set_receiver(receiver.url("/hook"), "s3cret");
  // The row starts with "enc:", so the secret is not stored as it was typed, yet the signature
  // below must match the plain "s3cret": the sender has to turn the row back into plain text
  // before it signs.
  ASSERT_EQ(rows("SELECT substr(value, 1, 4) FROM settings WHERE key = 'webhook_secret'"), "enc:");
  std::string id;
  const std::string number = numbered(document_body(), &id);

  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  const auto request = receiver.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/hook");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Kestrune-Attempt"), "1");
  // The HMAC is computed over the body as it arrived, not over a parsed and rewritten copy, since
  // another spacing or member order would give another signature.
  EXPECT_EQ(request.header("X-Kestrune-Signature"), "sha256=" + receiver_hmac("s3cret", request.body));

  const json event = json::parse(request.body);
  EXPECT_TRUE(std::regex_match(event.value("occurred_at", ""), kOccurredAt)) << request.body;
  // Comparing text instead of parsed values fixes the member order and the spacing as well, and
  // shows that a missing reference is sent as null and not left out. The time cannot be foreseen,
  // so it is taken from the event itself, after the pattern above has checked it.
  EXPECT_EQ(request.body, json({{"event", "invoice.finalized"},
                                {"external_ref", nullptr},
                                {"id", id},
                                {"kind", "invoice"},
                                {"number", number},
                                {"occurred_at", event["occurred_at"]},
                                {"status", "sent"},
                                {"total", "102.85"}})
                              .dump());

  // A document that had its number raises nothing.
  ASSERT_EQ(finalize(id).status, 200);
  expect_no_more(server, receiver, 1);
}

TEST_F(LifecycleTest, EventCarriesTheDocumentsExternalReference) {
  set_receiver(receiver.url());
  const std::string id = create(document_body("order"));
  sql("INSERT INTO external_refs (company_id, entity_type, external_ref, entity_id, created_at) VALUES "
      "('default', 'document', 'shop-77', '" +
      id + "', '2025-01-01T00:00:00+00:00')");
  ASSERT_EQ(finalize(id).status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  const json event = json::parse(receiver.requests().at(0).body);
  EXPECT_EQ(event["external_ref"], "shop-77");
  EXPECT_EQ(event["kind"], "order");
}

TEST_F(LifecycleTest, TheRequestDoesNotWaitForTheReceiver) {
  // The receiver is told to hang for 6 seconds before it answers, twice the 3 seconds allowed to
  // the finalize, so a finalize that waited for the answer would break the limit.
  receiver.set_handler([this](const httplib::Request&, httplib::Response& res) {
    receiver.hang(6s);
    res.status = 200;
  });
  set_receiver(receiver.url());
  const std::string id = create(document_body());
  const auto started = std::chrono::steady_clock::now();
  const auto reply = finalize(id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // Without this the test would also pass if no webhook were sent at all.
  EXPECT_TRUE(receiver.wait_for_requests(1, 5s));
}

TEST_F(LifecycleTest, AFailedAttemptIsRetriedWithTheSameBytes) {
  std::atomic<int> seen{0};
  // The post-increment yields 0 for the first request, which gets 500, and 1 or more afterwards,
  // which gets 204. The counter is atomic because the handler runs on the receiver's threads.
  receiver.set_handler([&](const httplib::Request&, httplib::Response& res) { res.status = seen++ == 0 ? 500 : 204; });
  set_receiver(receiver.url(), "k");
  numbered(document_body());
  ASSERT_TRUE(receiver.wait_for_requests(2, 5s));
  const auto requests = receiver.requests();
  EXPECT_EQ(requests[0].header("X-Kestrune-Attempt"), "1");
  EXPECT_EQ(requests[1].header("X-Kestrune-Attempt"), "2");
  // Equal bytes mean that the retry repeats the first occurred_at instead of taking a new time.
  // The attempt number differs while the signature does not, so that header is not covered by the
  // signature.
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("X-Kestrune-Signature"), requests[0].header("X-Kestrune-Signature"));
  expect_no_more(server, receiver, 2);
}

TEST_F(LifecycleTest, PaidEventOnTheChangeIntoPaidOnly) {
  json body = document_body("quote");
  // The VAT code is "zero", so the total stays 100.00: the first payment of 60 leaves the document
  // unpaid, and the second brings the sum to 120, past the total.
  body["lines"] = json::array({item_line(1, "1", "100.00", "zero")});
  std::string id;
  const std::string number = numbered(body, &id);
  // Set only after the number is given, so the finalized event has no receiver and the counts
  // below start at zero.
  set_receiver(receiver.url(), "pay");
  const std::string target = "/api/v1/invoices/" + id + "/payments";

  ASSERT_EQ(call("POST", target, json{{"amount", "60"}}).status, 200);
  expect_no_more(server, receiver, 0);
  ASSERT_EQ(call("POST", target, json{{"amount", "60"}}).status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  const auto request = receiver.requests().at(0);
  EXPECT_EQ(request.header("X-Kestrune-Signature"), "sha256=" + receiver_hmac("pay", request.body));
  const json event = json::parse(request.body);
  EXPECT_EQ(event["event"], "invoice.paid");
  EXPECT_EQ(event["kind"], "quote");
  EXPECT_EQ(event["number"], number);
  EXPECT_EQ(event["status"], "paid");
  EXPECT_EQ(event["total"], "100.00");

  // Both calls succeed on a document that is already paid, the first adding 1 to the 120, but
  // neither turns it into paid, so neither raises an event.
  ASSERT_EQ(call("POST", target, json{{"amount", "1"}}).status, 200);
  ASSERT_EQ(call("POST", "/api/v1/invoices/" + id + "/mark-paid").status, 200);
  expect_no_more(server, receiver, 1);

  // mark-paid raises it too when it makes the change.
  std::string other;
  numbered(body, &other);
  ASSERT_EQ(call("POST", "/api/v1/invoices/" + other + "/mark-paid").status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(3, 5s));  // the finalize of `other` and its payment
  expect_no_more(server, receiver, 3);
  // The events are delivered side by side, so the two may arrive in either order.
  const auto last_two = receiver.requests();
  std::multiset<std::string> events;
  // Index 0 is the first document's paid event, so the loop starts at 1. A multiset keeps
  // duplicates: two paid events would not pass for one of each.
  for (std::size_t i = 1; i < last_two.size(); ++i) events.insert(json::parse(last_two[i].body)["event"]);
  EXPECT_EQ(events, (std::multiset<std::string>{"invoice.finalized", "invoice.paid"}));
}

TEST_F(LifecycleTest, ReceiverAndSecretFallBackToCompanyDefault) {
  set_receiver(receiver.url("/default"), "default-key");
  numbered(document_body(), nullptr);
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));

  const std::string acme = create(document_body(), "?company_id=acme");
  ASSERT_EQ(finalize(acme, "?company_id=acme").status, 200);
  // Each event is awaited before the next is raised, which ties positions 0, 1 and 2 in the list
  // to the order of the finalizes.
  ASSERT_TRUE(receiver.wait_for_requests(2, 5s));
  auto request = receiver.requests().at(1);
  EXPECT_EQ(request.path, "/default");
  EXPECT_EQ(request.header("X-Kestrune-Signature"), "sha256=" + receiver_hmac("default-key", request.body));

  // A secret row of its own signs the company's events; the empty secret is a key as well.
  server.set_setting("acme", "webhook_secret", "");
  const std::string acme2 = create(document_body(), "?company_id=acme");
  ASSERT_EQ(finalize(acme2, "?company_id=acme").status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(3, 5s));
  // The test gives acme no address of its own, so this request still goes to the default company's
  // receiver: address and secret fall back separately.
  request = receiver.requests().at(2);
  EXPECT_EQ(request.header("X-Kestrune-Signature"), "sha256=" + receiver_hmac("", request.body));
}

TEST_F(LifecycleTest, ABlankReceiverSendsNothing) {
  set_receiver("   ");
  const auto reply = finalize(create(document_body()));
  EXPECT_EQ(reply.status, 200);
  // Blanks around a URL do not switch webhooks off.
  set_receiver(" " + receiver.url() + " ");
  // The wait comes after a usable address is set, so it also shows that the event raised under the
  // blank one is not sent late.
  expect_no_more(server, receiver, 0);
  numbered(document_body());
  EXPECT_TRUE(receiver.wait_for_requests(1, 5s));
}

// The test route runs behind the session gate and the administrator guard.
class WebhookTestRoute : public ::testing::Test {
 protected:
  WebhookTestRoute() : server(build_router(), ServerOptions{}) {
    admin = server.session("admin", true);
    clerk = server.session("clerk", false);
  }

  Reply ping(const std::string& session, const std::string& query = "") const {
    // Within this namespace `testing` means kestrune::api::testing, which is why gtest's base
    // class above is spelled with a leading ::.
    return testing::call(server, "POST", "/api/v1/webhooks/test" + query, session);
  }
  void set_url(const std::string& url, const std::string& company = "default") {
    server.set_setting(company, "webhook_url", url);
  }

  TestServer server;
  std::string admin, clerk;
  test::FakeHttp receiver;
};

TEST_F(WebhookTestRoute, OnlyAnAdministratorPings) {
  set_url(receiver.url());
  EXPECT_EQ(ping("").json, json({{"error_key", "error.unauthorized"}}));
  const auto clerk_reply = ping(clerk);
  EXPECT_EQ(clerk_reply.status, 403);
  EXPECT_EQ(clerk_reply.json, json({{"error_key", "error.forbidden"}}));
  EXPECT_EQ(receiver.request_count(), 0u);
}

TEST_F(WebhookTestRoute, ABlankReceiverIsNotConfigured) {
  const auto unset = ping(admin);
  EXPECT_EQ(unset.status, 400);
  EXPECT_EQ(unset.json, json({{"error_key", "error.webhook.not_configured"}}));
  set_url(" \t ");
  EXPECT_EQ(ping(admin).json, json({{"error_key", "error.webhook.not_configured"}}));
}

TEST_F(WebhookTestRoute, PingRetriesUntilTheReceiverAccepts) {
  std::atomic<int> seen{0};
  // The pre-increment gives 500 to requests 1 and 2 and 200 to request 3.
  receiver.set_handler([&](const httplib::Request&, httplib::Response& res) { res.status = ++seen < 3 ? 500 : 200; });
  set_url(receiver.url("/ping"));  // in company "default"; " acme " falls back to it
  const auto reply = ping(admin, "?company_id=%20acme%20");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"delivered":true})");

  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].header("X-Kestrune-Attempt"), std::to_string(i + 1));
    EXPECT_EQ(requests[i].body, requests[0].body);
  }
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(requests[0].body, R"({"event":"ping","occurred_at":")" + body["occurred_at"].get<std::string>() + "\"}");
  EXPECT_TRUE(std::regex_match(body["occurred_at"].get<std::string>(), kOccurredAt));
  EXPECT_EQ(requests[0].header("X-Kestrune-Signature"), "sha256=" + receiver_hmac("", requests[0].body));
}

TEST_F(WebhookTestRoute, AReceiverThatNeverAcceptsIsNotDelivered) {
  receiver.set_handler([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  set_url(receiver.url());
  // The secret is stored as a credential under the server's own key; the signature below matches
  // the plain "k", so the ping reads it back before signing.
  server.write([&](storage::Tx& tx) {
    return storage::set_credential_setting(tx, *server.state().secret_key, "default", "webhook_secret", "k");
  });
  const auto reply = ping(admin);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json, json({{"delivered", false}}));
  // The ping gives up after the third 503. The call itself is still a 200, and only `delivered`
  // tells the outcome.
  EXPECT_EQ(receiver.request_count(), 3u);
  EXPECT_EQ(receiver.requests()[2].header("X-Kestrune-Signature"),
            "sha256=" + receiver_hmac("k", receiver.requests()[2].body));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
