// Sales, order-to-invoice and till day closes over HTTP with real keys: each is made once,
// also when pushed twice at the same moment or retried after a failure, and answers the
// sale summary of what it made.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "api/mail_settings.hpp"
#include "core/time.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;
using namespace testing::integration;
using nlohmann::json;
using testing::error_key;
using testing::Reply;
using testing::TestServer;

constexpr const char* kSales = "/api/v1/integration/sales";
constexpr const char* kClose = "/api/v1/integration/pos/close";
constexpr const char* kPosTx = "/api/v1/integration/pos/transactions";

// A sale of two lines (2 × 50.00 standard, 1 × 10 zero): 131.00 gross without VAT included.
std::string sale(const std::string& ref, const std::string& extra = "") {
  // `extra` is pasted in behind the `lines` array, so it has to start with a comma. The second
  // line has no quantity and counts as one: 2 × 50.00 plus 21% is 121.00, and 10 at zero makes
  // 131.00.
  return R"({"external_ref":")" + ref + R"(","issue_date":"2026-03-01",
             "customer":{"external_ref":"cust-1","name":"Jansen","email":"klant@example.nl"},
             "lines":[{"description":"Koffie","quantity":"2","unit_price":"50.00"},
                      {"description":"Filter","unit_price":"10","vat":"zero"}])" +
         extra + "}";
}

// Amounts are compared as text, so "0" and "0.00" are different answers. `number` is taken as JSON
// because a draft has no number string.
json summary(const std::string& ref, const std::string& id, const std::string& kind, const json& number,
             const std::string& status, const std::string& total, const std::string& paid, const std::string& open) {
  return {{"external_ref", ref}, {"id", id},     {"kind", kind},     {"number", number},
          {"open", open},        {"paid", paid}, {"status", status}, {"total", total}};
}

// Holds one server and one key of company "acme" that the calls of a test share. The members
// depend on their order of declaration: the key is made on `server`, and the header value is built
// from `token`.
class IntegrationSales : public ::testing::Test {
 protected:
  Reply post(const std::string& path, const std::string& body) { return push(server, path, auth, body); }
  Reply get(const std::string& path) { return fetch(server, path, auth); }
  std::string row(const std::string& sql) { return scalar(server, sql); }

  TestServer server;
  std::string token = make_key(server, "acme");
  std::string auth = "Bearer " + token;
};

TEST_F(IntegrationSales, SalePushedTwiceAndTwiceAtOnceMakesOneInvoiceWithOneNumber) {
  // The reference is sent with blanks around it and comes back without them, so later pushes of
  // plain "web-1" meet the same claim.
  auto first = post(kSales, sale("  web-1 "));
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string id = first.json["id"];
  EXPECT_EQ(first.json, summary("web-1", id, "invoice", "2026-0001", "sent", "131.00", "0", "131.00"));
  // The columns are joined into one string because `scalar` reads a single value. `ifnull` is
  // needed since joining with NULL in SQL would turn the whole string into NULL.
  EXPECT_EQ(row("SELECT kind || '|' || relation_id || '|' || issue_date || '|' || ifnull(due_date, 'NULL') || '|' || "
                "currency || '|' || prices_include_vat FROM invoices"),
            "invoice|000001|2026-03-01|NULL|EUR|0");

  // Known before anything else is looked at: no lines, no customer, other flags.
  auto again = post(kSales, R"({"external_ref":"web-1","customer":{},"lines":[],"paid":true})");
  EXPECT_EQ(again.json, first.json);

  // Four threads push the same new reference. Whichever comes first makes the invoice and the
  // others must answer it, so all four show number 0002 and no number is skipped.
  for (const auto& reply : push_at_once(server, kSales, token, sale("web-2"))) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["number"], "2026-0002");
  }
  EXPECT_EQ(row("SELECT count(*) FROM invoices"), "2");
  EXPECT_EQ(row("SELECT count(*) FROM external_refs WHERE entity_type = 'document'"), "2");
  // The customer's reference made one relation for both sales.
  EXPECT_EQ(row("SELECT count(*) || '|' || name || '|' || segment || '|' || country || '|' || lang FROM relations"),
            "1|Jansen|zakelijk|NL|nl");
}

TEST_F(IntegrationSales, FlagsLeaveTheNewDocumentInItsState) {
  struct Case {
    const char* name;
    const char* extra;
    const char* kind;
    bool numbered;
    const char* status;
    const char* paid;
  };
  // "paid" outweighs `"finalize":false`, since a paid invoice needs to be a numbered one, while an
  // order takes no payment at all. The kind is compared untrimmed, so " order" falls back to an
  // invoice.
  const Case cases[] = {
      {"defaults", "", "invoice", true, "sent", "0"},
      {"not finalized", R"(,"finalize":false)", "invoice", false, "draft", "0"},
      {"paid", R"(,"paid":true)", "invoice", true, "paid", "131.00"},
      {"paid without finalize", R"(,"finalize":false,"paid":true)", "invoice", true, "paid", "131.00"},
      {"order never paid", R"(,"kind":"order","paid":true)", "order", true, "sent", "0"},
      {"draft order", R"(,"kind":"order","finalize":false)", "order", false, "draft", "0"},
      {"kind not exactly order", R"(,"kind":" order")", "invoice", true, "sent", "0"},
  };
  // Each case gets its own reference, s-1 to s-7; a repeated one would merely answer the earlier
  // sale.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post(kSales, sale("s-" + std::to_string(++n), c.extra));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["kind"], c.kind);
    EXPECT_EQ(reply.json["number"].is_string(), c.numbered);
    EXPECT_EQ(reply.json["status"], c.status);
    EXPECT_EQ(reply.json["paid"], c.paid);
  }
  const std::string today = core::format_date(server.state().clock->today());
  // Just the two paid cases, s-3 and s-4, may leave a payment. It covers the gross total, is dated
  // today and not on the issue date, and carries the sale's reference.
  EXPECT_EQ(
      row("SELECT group_concat(p, ',') FROM (SELECT amount || '|' || paid_on || '|' || method || '|' || reference AS p "
          "FROM payments ORDER BY reference)"),
      "131.00|" + today + "|external|s-3,131.00|" + today + "|external|s-4");
}

TEST_F(IntegrationSales, DatesThatDoNotReadAreNotRefused) {
  // 30 February does not exist, so the issue date becomes today; "morgen" is no date, so the due
  // date stays empty.
  auto reply = post(kSales, R"({"external_ref":"d","issue_date":"2026-02-30","due_date":"morgen",
                                "customer":{"name":"x"},"lines":[{"description":"a"}]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(row("SELECT issue_date || '|' || ifnull(due_date, 'NULL') FROM invoices"),
            core::format_date(server.state().clock->today()) + "|NULL");
}

TEST_F(IntegrationSales, RefusalsComeInOrderAndStoreNothing) {
  // Registers "seen" and then removes its invoice and relation but keeps the document claim. That
  // gives a known reference that leads nowhere, and leaves one row in `external_refs` as the
  // starting point for the count at the end.
  post(kSales, R"({"external_ref":"seen","customer":{"name":"x"},"lines":[{"description":"a"}],"finalize":false})");
  exec(server, "DELETE FROM invoices; DELETE FROM relations; DELETE FROM external_refs WHERE entity_type = 'relation'");
  const std::string line = R"("lines":[{"description":"a"}])";
  // The early bodies break several rules at once, so the expected key shows which check comes
  // first: reference, earlier claim, lines, then customer. An unknown relation id is not found
  // even with a name beside it. The `c_str()` pointers belong to temporary strings that live until
  // this whole call ends; moving the rows into a named array would leave them dangling.
  expect_refusals(
      server, kSales, auth,
      {
          {R"({"external_ref":" ","customer":{},"lines":[]})", 400, "error.integration.external_ref_required"},
          {R"({"external_ref":"seen","customer":{},"lines":[]})", 404, "error.not_found"},
          {R"({"external_ref":"n","customer":{},"lines":[]})", 400, "error.invoice.no_lines"},
          {(R"({"external_ref":"n","customer":{"relation_id":"999999","name":"x"},)" + line + "}").c_str(), 404,
           "error.not_found"},
          {(R"({"external_ref":"n","customer":{},)" + line + "}").c_str(), 400, "error.integration.customer_required"},
          {(R"({"external_ref":"n","customer":{"relation_id":" ","external_ref":"c","name":" "},)" + line + "}")
               .c_str(),
           400, "error.integration.customer_required"},
          {R"({"external_ref":"n","customer":{"external_ref":"c","name":"x"},"lines":[{"description":"a","quantity":"twee"}]})",
           400, "error.invoice.invalid_quantity"},
          {R"({"external_ref":"n","customer":{"name":"x"},"lines":[{"description":"a","vat":"high"}]})", 422, nullptr},
          {R"({"external_ref":"n","lines":[]})", 422, nullptr},
      });
  EXPECT_EQ(push(server, kSales, auth, "x", "text/plain").status, 415);
  // The refused sale with a bad quantity left neither its new relation nor its claim.
  EXPECT_EQ(row("SELECT (SELECT count(*) FROM invoices) || (SELECT count(*) FROM relations) || "
                "(SELECT count(*) FROM external_refs)"),
            "001");
}

TEST_F(IntegrationSales, CustomerIsFoundByIdOrReferenceOrMadeFromItsName) {
  // Pushes a sale for the given customer and answers the relation its invoice ended up with. `ref`
  // must be new each time, as a known reference would return the earlier invoice and ignore the
  // customer.
  auto by_name = [&](const std::string& ref, const std::string& customer) {
    auto reply = post(
        kSales, R"({"external_ref":")" + ref + R"(","customer":)" + customer + R"(,"lines":[{"description":"a"}]})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return row("SELECT relation_id FROM invoices WHERE id = '" + std::string(reply.json["id"]) + "'");
  };
  EXPECT_EQ(by_name("a", R"({"name":"Piet"})"), "000001");
  // A name alone never matches an existing relation: the second Piet becomes a new one.
  EXPECT_EQ(by_name("b", R"({"name":"Piet"})"), "000002");
  EXPECT_EQ(by_name("c", R"({"external_ref":" k-9 ","name":"Klaas"})"), "000003");
  // The trimmed reference from the previous sale finds its relation, and the different name does
  // not lead to a new one.
  EXPECT_EQ(by_name("d", R"({"external_ref":"k-9","name":"Anders"})"), "000003");
  // With both given, the relation id wins over the reference. The check on `external_refs` below
  // shows that "k-9" stays with 000003 all the same.
  EXPECT_EQ(by_name("e", R"({"relation_id":"000001","external_ref":"k-9"})"), "000001");
  EXPECT_EQ(row("SELECT count(*) FROM relations"), "3");
  EXPECT_EQ(row("SELECT external_ref || '>' || entity_id FROM external_refs WHERE entity_type = 'relation'"),
            "k-9>000003");
}

TEST_F(IntegrationSales, PaidAndEmailedThroughARecordingDelivery) {
  test::FakeSmtp smtp{{.offer_starttls = false, .auth = ""}};
  testing::send_mail_through(server, smtp);
  auto sent = post(kSales, sale("mail-1", R"(,"paid":true,"email":true)"));
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json["status"], "paid");
  ASSERT_EQ(smtp.messages().size(), 1u);
  EXPECT_NE(smtp.messages()[0].find("klant@example.nl"), std::string::npos);

  // No address: the e-mail fails unseen and the sale stands; a repeated push sends nothing.
  auto no_address = post(kSales, R"({"external_ref":"mail-2","customer":{"name":"x"},"email":true,"finalize":false,
                                     "lines":[{"description":"a","unit_price":"1"}]})");
  EXPECT_EQ(no_address.status, 200);
  // The body asked for no finalizing, yet the status is "sent": asking for the e-mail finalizes
  // the document, and the failed delivery does not undo that.
  EXPECT_EQ(no_address.json["status"], "sent");
  // The reference is known, so the sale is answered without acting on its flags, and the count of
  // messages stays at one.
  post(kSales, sale("mail-1", R"(,"email":true)"));
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(IntegrationSales, LookupAnswersTheRegisteredDocument) {
  // Blanks at the ends are trimmed but the one in the middle is part of the reference, which is
  // why the paths below carry it as `%20`.
  auto pushed = post(kSales, sale(" web 7 ", R"(,"kind":"order")"));
  ASSERT_EQ(pushed.status, 200);
  EXPECT_EQ(get("/api/v1/integration/sales/web%207").json, pushed.json);
  EXPECT_EQ(get("/api/v1/integration/sales/%20web%207%20").json, pushed.json);
  EXPECT_EQ(get("/api/v1/integration/sales/web-8").json, error_key("error.not_found"));
  // References belong to the company of the key, so another company's key does not find this one.
  EXPECT_EQ(fetch(server, "/api/v1/integration/sales/web%207", "Bearer " + make_key(server, "other")).status, 404);
  // The claim outlives the document here; a reference whose document is gone is not found.
  exec(server, "DELETE FROM invoices");
  EXPECT_EQ(get("/api/v1/integration/sales/web%207").status, 404);
}

TEST_F(IntegrationSales, OrderBecomesOneInvoiceRegisteredBeforeItsFinalizedEvent) {
  test::FakeHttp receiver;
  // The webhook address has to be set before the conversion, as that is what raises the event
  // awaited below.
  server.set_setting("acme", "webhook_url", receiver.url("/hook"));
  auto order =
      post(kSales, sale("ord-1", R"(,"kind":"order","finalize":false,"reference":"PO 9","due_date":"2026-04-01")"));
  ASSERT_EQ(order.status, 200) << order.body;
  const std::string order_id = order.json["id"];

  // The order is still a draft; converting it needs no finalizing first.
  auto invoice = post("/api/v1/integration/sales/ord-1/invoice", "{}");
  ASSERT_EQ(invoice.status, 200) << invoice.body;
  const std::string id = invoice.json["id"];
  EXPECT_EQ(invoice.json, summary("ord-1#invoice", id, "invoice", "2026-0001", "sent", "131.00", "0", "131.00"));
  // The invoice points back to its order through `source_id` and takes over the order's dates,
  // reference and relation, so its issue date is not the day of the conversion.
  EXPECT_EQ(row("SELECT source_id || '|' || issue_date || '|' || due_date || '|' || reference || '|' || relation_id "
                "FROM invoices WHERE id = '" +
                id + "'"),
            order_id + "|2026-03-01|2026-04-01|PO 9|000001");
  EXPECT_EQ(row("SELECT count(*) FROM invoice_lines WHERE invoice_id = '" + id + "'"), "2");
  // The event may arrive after the reply, so the test waits up to five seconds for it before
  // reading the request.
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  const json event = json::parse(receiver.requests().at(0).body);
  EXPECT_EQ(event["event"], "invoice.finalized");
  // The event can name this reference only if the claim was in place before the event was put
  // together.
  EXPECT_EQ(event["external_ref"], "ord-1#invoice");

  // Converted once: later calls answer the same invoice and apply no flags.
  EXPECT_EQ(post("/api/v1/integration/sales/%20ord-1/invoice", R"({"paid":true})").json, invoice.json);
  EXPECT_EQ(row("SELECT count(*) FROM payments"), "0");
  // The order stays as it was, and the plain reference still names it.
  EXPECT_EQ(get("/api/v1/integration/sales/ord-1").json, order.json);

  // A sale that is an invoice answers itself; nothing registered is not found; a body is needed.
  auto plain = post(kSales, sale("inv-1"));
  EXPECT_EQ(post("/api/v1/integration/sales/inv-1/invoice", R"({"paid":true})").json, plain.json);
  EXPECT_EQ(post("/api/v1/integration/sales/none/invoice", "{}").json, error_key("error.not_found"));
  auto no_body = post("/api/v1/integration/sales/ord-1/invoice", "");
  EXPECT_EQ(no_body.status, 400);
  EXPECT_TRUE(no_body.json.is_discarded());
  // Orders and invoices share one table: the order, its invoice and "inv-1" make three.
  EXPECT_EQ(row("SELECT count(*) FROM invoices"), "3");
}

TEST_F(IntegrationSales, OrderToInvoiceRetriedAfterAFailureMakesOneInvoice) {
  struct Case {
    const char* name;
    const char* failure;  // a trigger that makes one step of the conversion fail
  };
  const Case cases[] = {
      {"claim fails", "BEFORE INSERT ON external_refs WHEN NEW.external_ref LIKE '%#invoice'"},
      {"payment fails", "BEFORE INSERT ON payments"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh order for each round, so that the second case does not meet the invoice of the
    // first.
    const std::string ref = "ord-" + std::to_string(++n);
    ASSERT_EQ(post(kSales, sale(ref, R"(,"kind":"order")")).status, 200);
    // In SQLite `RAISE(ABORT)` makes the matching insert fail, which stands in for a database
    // error in the middle of a conversion.
    exec(server,
         std::string("CREATE TRIGGER injected_failure ") + c.failure + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    const std::string path = "/api/v1/integration/sales/" + ref + "/invoice";
    EXPECT_EQ(post(path, R"({"paid":true})").status, 500);
    // Only invoices of earlier rounds are counted: 0 in the first, 1 in the second. The finished
    // order is left out by its kind.
    EXPECT_EQ(row("SELECT count(*) FROM invoices WHERE kind = 'invoice'"), std::to_string(n - 1));

    // The trigger has to go before the retry, which would otherwise fail in the same way.
    exec(server, "DROP TRIGGER injected_failure");
    auto retried = post(path, R"({"paid":true})");
    ASSERT_EQ(retried.status, 200) << retried.body;
    // The failed round drew no number either.
    EXPECT_EQ(retried.json["number"], "2026-000" + std::to_string(n));
    EXPECT_EQ(retried.json["status"], "paid");
    // The answer is the paid invoice even without the flag, since the conversion is already
    // registered.
    EXPECT_EQ(post(path, "{}").json, retried.json);
    EXPECT_EQ(row("SELECT count(*) FROM invoices WHERE kind = 'invoice'"), std::to_string(n));
  }
}

TEST_F(IntegrationSales, ConcurrentConversionsAndClosesMakeOne) {
  ASSERT_EQ(post(kSales, sale("ord", R"(,"kind":"order")")).status, 200);
  // The close needs at least one open transaction, or it would be refused with
  // `error.pos.nothing_to_close`.
  ASSERT_EQ(post(kPosTx, R"({"register":"k","external_ref":"t","description":"x","unit_price":"2",
                             "business_day":"2026-03-02"})")
                .status,
            200);
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/api/v1/integration/sales/ord/invoice", "{}"},
      {kClose, R"({"register":"k","business_day":"2026-03-02"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Four copies go out at once by default. The replies are compared with the first one, so the
    // winner does not matter, only that they agree on one document.
    const auto replies = push_at_once(server, c.path, token, c.body);
    for (const auto& reply : replies) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.json, replies[0].json);
    }
  }
  // One invoice from the order and one from the day close, numbered in the same series without a
  // gap. A second invoice made by a losing thread would show up as a further number.
  EXPECT_EQ(
      row("SELECT group_concat(number) FROM (SELECT number FROM invoices WHERE kind = 'invoice' ORDER BY number)"),
      "2026-0001,2026-0002");
}

// Adds the calls of one till, register "k1", to the server and key of the sales fixture. The day
// defaults to 2026-03-02 throughout, so transactions, status and close meet on the same day unless
// a test says otherwise.
class IntegrationTill : public IntegrationSales {
 protected:
  // The reference doubles as the description, so an invoice line can be traced to its transaction.
  // A failed `ASSERT` leaves only this method; the test that called it carries on.
  void till(const std::string& ref, const std::string& quantity, const std::string& price, const std::string& vat,
            const std::string& day = "2026-03-02") {
    auto reply = post(kPosTx, R"({"register":"k1","external_ref":")" + ref + R"(","description":")" + ref +
                                  R"(","quantity":")" + quantity + R"(","unit_price":")" + price + R"(","vat":")" +
                                  vat + R"(","business_day":")" + day + R"("})");
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  // The register is sent with a leading blank, which the answer must have trimmed to "k1".
  Reply status(const std::string& day = "2026-03-02") {
    return get("/api/v1/integration/pos/batch?register=%20k1&business_day=" + day);
  }
  // Without `extra` the prices count as including VAT, so the total of the invoice equals what the
  // till took in. `extra` has to start with a comma.
  Reply close(const std::string& extra = "") {
    return post(kClose, R"({"register":" k1 ","business_day":"2026-03-02")" + extra + "}");
  }
};

TEST_F(IntegrationTill, DayStatusBeforeAndAfterTheClose) {
  EXPECT_EQ(status().json, (json{{"business_day", "2026-03-02"},
                                 {"closed", false},
                                 {"open_count", 0},
                                 {"open_total", "0"},
                                 {"register", "k1"}}));
  // With no day in the query, the status is that of today on the server's clock.
  EXPECT_EQ(get("/api/v1/integration/pos/batch?register=k1").json["business_day"],
            core::format_date(server.state().clock->today()));
  // 2 × 1.50 + 1 × 4 = 7.00. The references are pushed in reverse alphabetical order, so the
  // invoice lines below show whether they follow arrival or name.
  till("b-2", "2", "1.50", "standard");
  till("b-1", "1", "4", "ZERO");
  EXPECT_EQ(status().json, (json{{"business_day", "2026-03-02"},
                                 {"closed", false},
                                 {"open_count", 2},
                                 {"open_total", "7.00"},
                                 {"register", "k1"}}));

  auto closed = close();
  ASSERT_EQ(closed.status, 200) << closed.body;
  const std::string id = closed.json["id"];
  // The close builds its reference from the trimmed register and the day, and that reference is
  // what makes a second close find this invoice. The invoice is paid at once, so nothing is open.
  EXPECT_EQ(closed.json,
            summary("pos-close-k1-2026-03-02", id, "invoice", "2026-0001", "paid", "7.00", "7.00", "0.00"));
  // The lines keep the order of arrival. "ZERO" in capitals is not read as the zero rate and ends
  // up as standard.
  EXPECT_EQ(row("SELECT group_concat(l, ',') FROM (SELECT description || ':' || vat AS l FROM invoice_lines ORDER BY "
                "line_nr)"),
            "b-2:standard,b-1:standard");
  // Issue and due date are both the business day, and not the day on which the close is called.
  EXPECT_EQ(row("SELECT reference || '|' || issue_date || '|' || due_date || '|' || currency || '|' || "
                "prices_include_vat FROM invoices"),
            "Kassa k1 2026-03-02|2026-03-02|2026-03-02|EUR|1");
  // The close needs a customer for its invoice, so it makes a consumer relation named after the
  // register.
  EXPECT_EQ(row("SELECT id || '|' || name || '|' || segment || '|' || country FROM relations"),
            "000001|Kassa k1|consument|NL");
  EXPECT_EQ(row("SELECT reference FROM payments"), "pos-close-k1-2026-03-02");

  // Once closed, the status is the invoice summary with the day, register and closed flag added;
  // the open count and open total are gone.
  json after = closed.json;
  after.update({{"business_day", "2026-03-02"}, {"closed", true}, {"register", "k1"}});
  EXPECT_EQ(status().json, after);

  // A late transaction for the closed day is refused and stores nothing, since no invoice would
  // ever hold it; a reference already held still answers not accepted. A second close answers
  // the same.
  const std::string late = R"({"register":"k1","external_ref":"b-3","description":"b-3","unit_price":"9",)"
                           R"("business_day":"2026-03-02"})";
  auto refused = post(kPosTx, late);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, error_key("error.pos.day_closed"));
  // The price differs from the stored 4, but a known reference is recognised before the closed day
  // is looked at, so this is no error and the price is not taken over.
  auto known = post(kPosTx, R"({"register":"k1","external_ref":"b-1","description":"b-1","unit_price":"9",)"
                            R"("business_day":"2026-03-02"})");
  EXPECT_EQ(known.status, 200) << known.body;
  EXPECT_EQ(known.json["accepted"], false);
  EXPECT_EQ(close().json, closed.json);
  EXPECT_EQ(status().json, after);
  // Both transactions carry the invoice's id, and the refused b-3 is absent from the table.
  EXPECT_EQ(row("SELECT group_concat(t, ',') FROM (SELECT external_ref || '=' || ifnull(invoice_id, 'open') AS t "
                "FROM pos_transactions ORDER BY external_ref)"),
            "b-1=" + id + ",b-2=" + id);

  // Another day of the register reuses its relation; prices without VAT get it added.
  till("c-1", "1", "100", "standard", "2026-03-03");
  // With prices taken as excluding VAT, 100 at 21% gives 121.
  auto next = post(kClose, R"({"register":"k1","business_day":"2026-03-03","prices_include_vat":false})");
  EXPECT_EQ(next.json["total"], "121");
  EXPECT_EQ(row("SELECT count(*) FROM relations"), "1");
}

TEST_F(IntegrationTill, RefusalsOfTheCloseAndTheStatus) {
  // The second body names no day, so it means today, on which nothing was sold. The last two fail
  // while being read and get a plain-text refusal without a key.
  expect_refusals(server, kClose, auth,
                  {
                      {R"({"register":" "})", 400, "error.pos.register_required"},
                      {R"({"register":"k1"})", 400, "error.pos.nothing_to_close"},
                      {R"({"business_day":"2026-03-02"})", 422, nullptr},
                      {R"({"register":"k1","prices_include_vat":"ja"})", 422, nullptr},
                  });
  EXPECT_EQ(get("/api/v1/integration/pos/batch?register=%20").json, error_key("error.pos.register_required"));
  EXPECT_EQ(get("/api/v1/integration/pos/batch").status, 400);

  // An amount that does not read: the status totals 0, the close refuses and leaves nothing.
  till("bad", "twee", "1", "standard");
  EXPECT_EQ(status().json["open_total"], "0");
  EXPECT_EQ(close().json, error_key("error.invoice.invalid_quantity"));
  // The failed close takes back everything it began: no invoice, no relation for the register and
  // no claim, so the day can still be closed later.
  EXPECT_EQ(row("SELECT (SELECT count(*) FROM invoices) || (SELECT count(*) FROM relations) || "
                "(SELECT count(*) FROM external_refs)"),
            "000");
}

TEST_F(IntegrationTill, CloseWhileTransactionsArriveMarksOnlyThoseOnItsInvoice) {
  // One transaction is stored before the thread starts, so the close has something to work on.
  till("first", "1", "1.25", "standard");
  // Shared between the test and the pushing thread, hence atomic. Only the thread raises the two
  // counters; the test reads them and sets `stop`.
  std::atomic<bool> stop = false;
  std::atomic<int> pushed = 0;
  std::atomic<int> refused = 0;
  std::thread pusher([&] {
    while (!stop) {
      // The counter goes up after each push whatever its outcome, so each reference is used once.
      const std::string ref = "t-" + std::to_string(pushed.load());
      auto reply = push(server, kPosTx, auth,
                        R"({"register":"k1","external_ref":")" + ref + R"(","description":")" + ref +
                            R"(","unit_price":"1.25","business_day":"2026-03-02"})");
      if (reply.status == 400 && reply.json == error_key("error.pos.day_closed")) ++refused;
      ++pushed;
    }
  });
  while (pushed < 3) std::this_thread::sleep_for(1ms);
  // At least three pushes have finished by now and more keep coming, so the close runs in the
  // midst of them.
  auto closed = close();
  // A push begun after the close answered comes after its commit.
  const int after = pushed + 2;
  while (pushed < after) std::this_thread::sleep_for(1ms);
  stop = true;
  // The join comes before the `ASSERT` below: returning from the test with a thread that is still
  // joinable would end the whole program.
  pusher.join();
  ASSERT_EQ(closed.status, 200) << closed.body;

  const std::string id = closed.json["id"];
  // Descriptions equal references here, so this list tells which transactions the invoice really
  // holds. The three checks below use it as a subquery.
  const std::string on_lines = "SELECT description FROM invoice_lines WHERE invoice_id = '" + id + "'";
  // Together the three checks make lines and marks the same set: each line has its marked
  // transaction, no marked one lacks a line, and no line belongs to one left unmarked.
  EXPECT_EQ(row("SELECT count(*) FROM pos_transactions WHERE invoice_id = '" + id + "' AND description IN (" +
                on_lines + ")"),
            row("SELECT count(*) FROM (" + on_lines + ")"));
  EXPECT_EQ(row("SELECT count(*) FROM pos_transactions WHERE invoice_id = '" + id + "' AND description NOT IN (" +
                on_lines + ")"),
            "0");
  EXPECT_EQ(row("SELECT count(*) FROM pos_transactions WHERE invoice_id IS NULL AND description IN (" + on_lines + ")"),
            "0");
  // Those that came after the close were refused, so none is left open; the invoice totals
  // exactly what it marked.
  EXPECT_GE(refused, 1);
  EXPECT_EQ(row("SELECT count(*) FROM pos_transactions WHERE invoice_id IS NULL"), "0");
  // Each transaction is one piece at 1.25 with VAT included, so the sum of the prices is the
  // total. 1.25 is exact in binary, which keeps the floating-point sum exact before it is printed
  // with two decimals.
  EXPECT_EQ(closed.json["total"],
            row("SELECT printf('%.2f', sum(unit_price)) FROM pos_transactions WHERE invoice_id = '" + id + "'"));
}

}  // namespace
}  // namespace kestrune::api
