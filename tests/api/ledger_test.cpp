/*
 * Runs the ledger routes, and the bulk routes for booking and e-mail, against fake peers on this
 * machine. The fixture points the company's ledger settings at a fake HTTP server that records
 * each request and gives a canned answer. A typical test finalizes an invoice, books it, then
 * compares the reply, the recorded request and the row in ledger_bookings. A test that needs
 * another answer must set it before making the call, as the new handler serves later requests
 * only.
 */
#include <cstdlib>

#include "api/invoices_fixture.hpp"
#include "api/mail_settings.hpp"
#include "deliver/http_client.hpp"
#include "service/manifest.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api::testing::documents {
namespace {

class Ledger : public DocumentsTest {
 protected:
  // The trailing slashes and the blanks are deliberate: the tests expect the path "/api/v1/health"
  // and the header "Bearer tok", so both settings must be trimmed before use. `tavrosen` is
  // declared further down but is already constructed when this body runs.
  Ledger() {
    server.set_setting("default", "ledger_url", tavrosen.url("///"));
    server.set_setting("default", "ledger_api_token", "  tok  ");
  }
  std::string finalized(const std::string& kind = "invoice") {
    const std::string id = create({{"kind", kind},
                                   {"relation_id", "000001"},
                                   {"issue_date", "2025-03-01"},
                                   {"lines", {item_line(1, "2", "10")}}});
    EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
    return id;
  }
  // Gives "booking_ref|document_number", or an empty string when the invoice has no row, which is
  // how the tests see that nothing was stored.
  std::string booking(const std::string& id) {
    return rows("SELECT booking_ref, document_number FROM ledger_bookings WHERE invoice_id = '" + id + "'");
  }
  void answer(int status, std::string body) {
    // Status and body are captured by value because the handler runs after this function has
    // returned.
    tavrosen.set_handler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // The answer to a first booking, in force until a test calls answer().
  test::FakeHttp tavrosen{[](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(R"({"booking_ref":"B-1","document_number":"VF-9","already_booked":false})", "application/json");
  }};
};

TEST_F(Ledger, DetectReadsTheTavrosenManifest) {
  const auto dir = server.dir() / "nolt";
  ::setenv("NOLT_MANIFEST_DIR", dir.c_str(), 1);
  // Asked before the directory exists: a missing manifest directory means not found, not an error.
  EXPECT_EQ(call("GET", "/api/v1/ledger/detect").json, (json{{"found", false}}));
  std::filesystem::create_directories(dir);
  service::AppManifest manifest{"tavrosen", "3.1.0", "http://127.0.0.1:9000", {{1, 0}, {1, 0}}, {}};
  std::ofstream(dir / "tavrosen.json") << service::serialize_app_manifest(manifest);
  manifest.app = "Tavrosen";
  std::ofstream(dir / "other.json") << service::serialize_app_manifest(manifest);
  EXPECT_EQ(call("GET", "/api/v1/ledger/detect").json,
            (json{{"base_url", "http://127.0.0.1:9000"}, {"found", true}, {"version", "3.1.0"}}));
  ::unsetenv("NOLT_MANIFEST_DIR");
}

TEST_F(Ledger, ConnectionTest) {
  // A 204 with an empty body is enough for ok, so the connection test does not depend on any
  // content.
  answer(204, "");
  EXPECT_EQ(call("GET", "/api/v1/ledger/test").json, (json{{"ok", true}}));
  EXPECT_EQ(tavrosen.requests().back().path, "/api/v1/health");
  EXPECT_EQ(tavrosen.requests().back().header("Authorization"), "Bearer tok");
  // A refused token gets the same error key as a peer that cannot be reached.
  answer(401, "");
  EXPECT_EQ(call("GET", "/api/v1/ledger/test").json, (json{{"error_key", "error.ledger.unreachable"}}));
  {
    // The capture lives only in this block, so the single line it expects can come from no other
    // request than the failed one.
    storage::testing::LogCapture log(core::kOutboundLog);
    server.set_setting("default", "ledger_url", "http://127.0.0.1:1");
    EXPECT_EQ(call("GET", "/api/v1/ledger/test").json, (json{{"error_key", "error.ledger.unreachable"}}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning Tavrosen-test bij http://127.0.0.1:1/api/v1/health mislukt: "))
        << lines[0];
    // The token must stay out of the log, even when the request fails.
    EXPECT_EQ(lines[0].find("tok"), std::string::npos);
  }
  server.set_setting("default", "ledger_url", "   ");
  // The reply for a blank address equals that of a failed connection, so only the unchanged
  // request count shows that nothing was sent.
  const std::size_t before = tavrosen.request_count();
  EXPECT_EQ(call("GET", "/api/v1/ledger/test").json, (json{{"error_key", "error.ledger.unreachable"}}));
  EXPECT_EQ(tavrosen.request_count(), before);
}

TEST_F(Ledger, BookingSendsTheInvoiceAndRecordsTheReference) {
  const std::string id = finalized();
  const std::string number = call("GET", "/api/v1/invoices/" + id).json["invoice"]["number"];
  EXPECT_EQ(
      call("POST", "/api/v1/invoices/" + id + "/book-in-ledger").json,
      (json{{"already_booked", false}, {"booking_ref", "B-1"}, {"document_number", "VF-9"}, {"status", "booked"}}));
  // Creating and finalizing send nothing to the ledger, so the first recorded request is the
  // booking.
  const auto request = tavrosen.requests().at(0);
  EXPECT_EQ(request.path, "/api/v1/sales-invoices/book");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  // Compared as text, so member order, explicit nulls and the form of the amounts all count. Two
  // at 10 make 20 net, 21 % of that is 4.2, and the gross is 24.2, written as strings without
  // padding zeros.
  EXPECT_EQ(
      request.body,
      R"({"contract":"1.0","source":"kestrune","external_id":")" + id + R"(","invoice_number":")" + number +
          R"(","issue_date":"2025-03-01","due_date":null,"currency":"EUR","customer":{"external_id":"000001",)"
          R"("name":"Klant","vat_number":null,"address":{"line1":null,"line2":null,"postal_code":null,"city":null},)"
          R"("email":null,"country":"NL"},"lines":[{"description":"Regel 1","quantity":"2","unit":null,)"
          R"("unit_price":"10","vat":"standard","revenue_hint":null}],"totals":{"net":"20","vat":"4.2","gross":"24.2"},)"
          R"("notes":null,"reference":null})");
  EXPECT_EQ(booking(id), "B-1|VF-9");

  // Booking again sends again and replaces the one row.
  answer(200, R"({"booking_ref":"B-2","document_number":"VF-9","already_booked":true})");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/book-in-ledger").json["already_booked"], true);
  EXPECT_EQ(tavrosen.request_count(), 2u);
  EXPECT_EQ(booking(id), "B-2|VF-9");
}

TEST_F(Ledger, AnswersThatAreNoBookingStoreNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string key;
  };
  // A success status alone is not a booking: the first two cases answer 201, but one lacks
  // `already_booked` and the other has text after the JSON.
  const Case cases[] = {
      {"missing member", 201, R"({"booking_ref":"B","document_number":"D"})", "error.ledger.failed"},
      {"trailing text", 201, R"({"booking_ref":"B","document_number":"D","already_booked":false} x)",
       "error.ledger.failed"},
      {"not found", 404, "no such route", "error.ledger.failed"},
      {"server error", 500, "boom", "error.ledger.failed"},
  };
  // One invoice serves all cases, because a failed booking leaves no row and the next case starts
  // from the same state.
  const std::string id = finalized();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/book-in-ledger").json, (json{{"error_key", c.key}}));
    EXPECT_EQ(booking(id), "");
  }
  // Nothing answers at this address, which gives a different key from a peer that answered with
  // something unusable.
  server.set_setting("default", "ledger_url", "http://127.0.0.1:1");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/book-in-ledger").json,
            (json{{"error_key", "error.ledger.unreachable"}}));

  // The address still leads nowhere, yet the quote and the draft below get their own keys, so kind
  // and status are checked before the ledger is contacted.
  const std::string quote = finalized("quote");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + quote + "/book-in-ledger").json,
            (json{{"error_key", "error.invoice.ubl_only_invoice"}}));
  const std::string draft =
      create({{"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", {item_line(1, "1", "5")}}});
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + draft + "/book-in-ledger").json,
            (json{{"error_key", "error.ledger.not_finalized"}}));
}

TEST_F(Ledger, BulkActionsGoOnPastARefusedId) {
  const std::string a = finalized();
  const std::string b = finalized();
  // The unknown id stands in the middle so that `b` proves the loop went on. Results keep the
  // order of the ids, and `booked` and `failed` add up to `total`.
  EXPECT_EQ(call("POST", "/api/v1/bulk/book-in-ledger", json{{"ids", {a, "nope", b}}}).json,
            (json{{"booked", 2},
                  {"failed", 1},
                  {"results",
                   {{{"already_booked", false}, {"document_number", "VF-9"}, {"id", a}, {"status", "booked"}},
                    {{"error_key", "error.internal"}, {"id", "nope"}, {"status", "error"}},
                    {{"already_booked", false}, {"document_number", "VF-9"}, {"id", b}, {"status", "booked"}}}},
                  {"total", 3}}));

  test::FakeSmtp smtp({.offer_starttls = false, .auth = ""});
  testing::send_mail_through(server, smtp);
  // Set after both invoices were finalized, and still the address that the results report under
  // "to".
  sql("UPDATE relations SET email = 'klant@example.nl' WHERE company_id = 'default'");
  const auto reply = call("POST", "/api/v1/bulk/email", json{{"ids", {a, "nope", b}}}).json;
  EXPECT_EQ(reply["sent"], 2);
  EXPECT_EQ(reply["total"], 3);
  // The same unknown id gives error.not_found here but error.internal in bulk booking.
  EXPECT_EQ(reply["results"][1], (json{{"error_key", "error.not_found"}, {"id", "nope"}, {"status", "error"}}));
  EXPECT_EQ(reply["results"][2], (json{{"id", b}, {"status", "sent"}, {"to", "klant@example.nl"}}));
  EXPECT_EQ(smtp.messages().size(), 2u);
  // An empty list is no error and gives zero counts.
  EXPECT_EQ(call("POST", "/api/v1/bulk/email", json{{"ids", json::array()}}).json,
            (json{{"results", json::array()}, {"sent", 0}, {"total", 0}}));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
