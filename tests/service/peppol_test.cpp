/*
 * Sends finalized invoices to a local HTTP server that plays the Peppol access point, and checks
 * both the request it receives and the answer given to the caller. The fixture stores the
 * customer, the address and the API key; a test then creates and finalizes an invoice, chooses how
 * the server replies, and sends. A successful send is recorded in external_refs, and that record
 * is what keeps an invoice from being delivered twice.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deliver/http_client.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "service/relations.hpp"
#include "service/ubl.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"

namespace kestrune::service {
namespace {

using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

class Peppol : public ::testing::Test {
 protected:
  Peppol() {
    key.fill(3);
    domain::Relation customer;
    customer.company_id = "acme";
    customer.id = "000001";
    customer.name = "Klant";
    customer.tax_ident = "NL123456789B01";
    relations::create(db.pool(), customer);
    // The trailing slashes are there on purpose: the request must still arrive at /ap/documents.
    storage::set_setting(db.tx(), "acme", "peppol_ap_url", peer.url("/ap//"));
    storage::set_credential_setting(db.tx(), key, "acme", "peppol_api_key", "geheim");
  }

  // Finalizing is required, as a draft is refused. Each call makes a separate invoice with its own
  // id.
  std::string finalized_invoice() {
    const std::string id = create_document(db.pool(), sample_invoice("acme", ""));
    finalize_document(env(), "acme", id);
    return id;
  }
  nlohmann::json send(const std::string& id) { return send_peppol(env(), "acme", id, options); }
  std::string refs() const { return db.rows("SELECT external_ref, entity_id FROM external_refs ORDER BY entity_id"); }

  MigratedDb db{MigratedDb::Where::File};
  core::SecretKey key{};
  std::shared_ptr<const core::Clock> clock = std::make_shared<core::FixedClock>(
      std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{2}});
  // Declared after the database, key and clock, so it is destroyed before them.
  BackgroundWork work;
  Env env() { return {db.pool(), key, *clock, work}; }
  PeppolOptions options;
  test::FakeHttp peer{[](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"msg-1"})", "application/json");
  }};
};

TEST_F(Peppol, SendsOnceAndAnswersAlreadySentAfterwards) {
  const std::string id = finalized_invoice();
  const auto first = send(id);
  EXPECT_EQ(first, (nlohmann::json{{"message_id", "msg-1"}, {"recipient", "9944:NL123456789B01"}, {"status", "sent"}}));
  // Stops the test before the first request is read from an empty list.
  ASSERT_EQ(peer.request_count(), 1u);
  const auto request = peer.requests()[0];
  EXPECT_EQ(request.path, "/ap/documents");
  EXPECT_EQ(request.header("authorization"), "Bearer geheim");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["document_type"], "invoice");
  EXPECT_EQ(body["recipient"], "9944:NL123456789B01");
  EXPECT_TRUE(body["ubl"].get<std::string>().starts_with("<?xml"));

  // The second answer comes from the stored reference: it repeats the message id, carries no
  // recipient, and the server sees no further request.
  EXPECT_EQ(send(id), (nlohmann::json{{"message_id", "msg-1"}, {"status", "already_sent"}}));
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(Peppol, TwoSendsOfOneInvoiceAtOnceDeliverItOnce) {
  const std::string id = finalized_invoice();
  peer.set_handler([this](const httplib::Request&, httplib::Response& res) {
    // Holds the first reply for 100 ms, so that the second send starts while the first is still
    // under way.
    peer.hang(std::chrono::milliseconds(100));
    res.set_content(R"({"message_id":"m"})", "application/json");
  });
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      if (send(id)["status"] == "sent") ++sent;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(Peppol, AnswersWithoutUsableIdRecordEachInvoiceApart) {
  const std::string a = finalized_invoice();
  const std::string b = finalized_invoice();
  const std::string c = finalized_invoice();
  // A success without a usable id still has to be recorded. The reference is then made from the
  // invoice id, which keeps a and b apart.
  peer.set_handler([](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  EXPECT_EQ(send(a)["message_id"], "sent:" + a);
  EXPECT_EQ(send(b)["message_id"], "sent:" + b);
  // A message id already recorded for another invoice is not reused.
  peer.set_handler([](const httplib::Request&, httplib::Response& res) {
    // The id is a number here, and the string beside it is not taken instead, so the invoice again
    // gets a reference made from its own id.
    res.set_content(R"({"id":7,"message_id":"x"})", "application/json");
  });
  EXPECT_EQ(send(c)["message_id"], "sent:" + c);
  EXPECT_EQ(send(a)["status"], "already_sent");
  EXPECT_EQ(peer.request_count(), 3u);
}

TEST_F(Peppol, A2xxWhoseReplyStallsCountsAsSent) {
  const std::string id = finalized_invoice();
  storage::testing::LogCapture log(core::kOutboundLog);
  options.timeout = std::chrono::milliseconds(300);
  peer.set_handler([this](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes, sends 6 and then stalls for 3 s, well past the 300 ms timeout. The
    // success status has already arrived by then, so the invoice counts as delivered and must be
    // recorded; reporting a failure would invite a second delivery.
    res.set_content_provider(100, "application/json", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write(R"({"id":)", 6);
      peer.hang(std::chrono::seconds(3));
      return false;
    });
  });
  EXPECT_EQ(send(id),
            (nlohmann::json{{"message_id", "sent:" + id}, {"recipient", "9944:NL123456789B01"}, {"status", "sent"}}));
  EXPECT_EQ(refs(), "sent:" + id + "|" + id);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning Peppol-antwoord lezen bij http://127.0.0.1:")) << lines[0];
}

// Goes through the failures one by one and checks that no reference is left behind, since a stored
// one would make a later send answer already_sent.
TEST_F(Peppol, RefusalsRecordNothing) {
  const std::string id = finalized_invoice();
  const std::string draft = create_document(db.pool(), sample_invoice("acme", ""));

  storage::testing::LogCapture log(core::kOutboundLog);
  peer.set_handler([](const httplib::Request&, httplib::Response& res) { res.status = 502; });
  EXPECT_EQ(error_of([&] { send(id); }), "Validation: error.peppol.failed");

  options.timeout = std::chrono::milliseconds(200);
  // No status arrives within 200 ms, so this is reported as unreachable, unlike the 502 above.
  peer.set_handler([this](const httplib::Request&, httplib::Response&) { peer.hang(std::chrono::seconds(3)); });
  EXPECT_EQ(error_of([&] { send(id); }), "Validation: error.peppol.unreachable");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("warning Peppol-verzending bij http://127.0.0.1:")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/ap/documents mislukt: status 502")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning Peppol-verzending bij http://127.0.0.1:")) << lines[1];
  // The API key must not end up in the log.
  EXPECT_EQ(lines[1].find("geheim"), std::string::npos);

  EXPECT_EQ(refs(), "");

  EXPECT_EQ(error_of([&] { send(draft); }), "Validation: error.peppol.only_finalized_invoice");
  EXPECT_EQ(error_of([&] { send("nope"); }), "NotFound: Invoice nope");
  storage::set_setting(db.tx(), "acme", "peppol_ap_url", "  ");
  // The blank address is noticed before the invoice is looked up: the same unknown id gave
  // NotFound just above.
  EXPECT_EQ(error_of([&] { send("nope"); }), "Validation: error.peppol.not_configured");
  EXPECT_EQ(refs(), "");
}

TEST_F(Peppol, RelationWithoutParticipantIsRefusedBeforeSending) {
  domain::Relation foreign;
  foreign.company_id = "acme";
  foreign.id = "000002";
  foreign.name = "GmbH";
  // No recipient is derived from this German number, while the Dutch one of the fixture gives
  // 9944:NL123456789B01. Finalizing still works; only the send is refused.
  foreign.tax_ident = "DE123456789";
  relations::create(db.pool(), foreign);
  auto document = sample_invoice("acme", "");
  document.relation_id = "000002";
  const std::string id = create_document(db.pool(), document);
  finalize_document(env(), "acme", id);
  EXPECT_EQ(error_of([&] { send(id); }), "Validation: error.peppol.no_recipient");
  // The refusal comes before any contact with the server.
  EXPECT_EQ(peer.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::service
