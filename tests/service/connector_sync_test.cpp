// The frame of a synchronisation run against a fake provider on 127.0.0.1, with a small test
// procedure behind it, and the imports it hands items to.
#include "service/connector_sync.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deliver/http_client.hpp"
#include "domain/providers/reading.hpp"
#include "storage/samples.hpp"
#include "support/fake_http.hpp"

namespace kestrune::service {
namespace {

using nlohmann::json;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using namespace std::chrono;

// Serves as both the fixed clock's day and the sale date of the test items, hence the numbers
// 2026-0001 and up.
constexpr year_month_day kToday{year{2026}, December, day{16}};

// The price stays text, so a test can pass something like "abc" and have the import refuse it.
domain::InvoiceLine line(std::string price = "100.00") {
  domain::InvoiceLine l;
  l.line_nr = 1;
  l.description = "Mok";
  l.quantity = "1";
  l.unit_price = std::move(price);
  return l;
}

// Items {"id", "at", "lines", "price", "ref"}: "at" moves the cursor, "lines" (default 1)
// lines at "price", "ref" becomes the document's reference.
std::vector<domain::providers::ShopItem> read_test_items(const json& answer, const json&, year_month_day) {
  namespace dp = domain::providers;
  std::vector<dp::ShopItem> items;
  for (const auto& element : answer) {
    // The item is added before its id is checked. An element without an id thus still yields an
    // empty item, which the run can count as skipped and report by its position.
    dp::ShopItem& item = items.emplace_back();
    const auto id = dp::integer_member(element, "id");
    if (!id) continue;
    item.kind = dp::ShopItem::Kind::sale;
    item.id = std::to_string(*id);
    item.cursor = dp::text_member(element, "at");
    // The spaces around the name are deliberate: the stored relation must read "Jan". The
    // reference differs per id, so each item brings its own relation.
    item.customer = {"test-cust-" + item.id, " Jan ", "jan@x.nl", {}, {}, {}};
    // This reference is what makes an import happen once; a second item with the same one must
    // find the existing document.
    item.sale.external_ref = "test-sale-" + item.id;
    item.sale.date = kToday;
    item.sale.paid = true;
    item.sale.reference = dp::text_member(element, "ref");
    // An explicit 0 gives a sale without lines, while a missing member gives one line.
    const auto count = dp::integer_member(element, "lines").value_or(1);
    for (std::int64_t n = 0; n < count; ++n) item.sale.lines.push_back(line(element.value("price", "100.00")));
  }
  return items;
}

// Asks as the Lightspeed entry does and reads the items above.
const domain::providers::Provider kTestProvider{
    .name = "test",
    .note = " items",
    .answer_is_array = true,
    .page_size = 10,
    .request = domain::providers::kLightspeed.request,
    .read_orders = read_test_items,
    .read_payments = nullptr,
    .claim_type = "",
};

// Joins a migrated database, a fixed clock and a local HTTP server. env stands below the members
// it is built from, because members are initialised in order of declaration.
class SyncFrame : public ::testing::Test {
 protected:
  // The row says "lightspeed", which matters only to run_sync; run() passes its provider directly.
  // The "/ls" in the base URL must come back at the front of the requested path.
  LoadedConnector connector(std::optional<std::string> cursor = std::nullopt) const {
    storage::Integration row;
    row.id = "i1";
    row.provider = "lightspeed";
    row.last_cursor = std::move(cursor);
    return {"acme", row, {{"base_url", provider.url("/ls")}}, {{"api_token", "t"}}};
  }
  SyncOutcome run(const LoadedConnector& c) { return run_provider(env, c, kTestProvider); }
  // Status and body are copied into the handler, which runs long after this call has returned. A
  // new call replaces the earlier answer.
  void answer(int status, std::string body) {
    provider.set_handler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // Gives one "reference|status|number" row per imported document, sorted by reference so that the
  // import order doesn't matter.
  std::string documents() const {
    return db.rows(
        "SELECT e.external_ref, i.status, i.number FROM external_refs e JOIN invoices i ON "
        "i.company_id = e.company_id AND i.id = e.entity_id WHERE e.entity_type = 'document' "
        "ORDER BY e.external_ref");
  }

  MigratedDb db;
  core::SecretKey key{};
  std::shared_ptr<const core::Clock> clock = std::make_shared<core::FixedClock>(kToday);
  BackgroundWork work;
  Env env{db.pool(), key, *clock, work};
  test::FakeHttp provider;
};

TEST_F(SyncFrame, AnswersThatEndTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // The 404 carries an item that could be imported, which shows that the status is judged before
  // the body. The 204 passes as a status but fails because its empty body isn't JSON.
  const Case cases[] = {
      {"not_found", 404, R"([{"id":1}])", "Validation: error.connector.test_failed"},
      {"refused_keys", 401, "[]", "Validation: error.connector.test_failed"},
      {"no_content", 204, "", "Validation: error.connector.bad_response"},
      {"not_json", 200, "<html>", "Validation: error.connector.bad_response"},
      {"object_where_an_array_is_due", 200, R"({"error":"x"})", "Validation: error.connector.bad_response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    EXPECT_EQ(error_of([&] { run(connector()); }), c.error);
  }
  EXPECT_EQ(documents(), "");
}

TEST_F(SyncFrame, RefusalsWithoutARequest) {
  LoadedConnector closed = connector();
  {
    // This server stops at the closing brace, so its URL then points to a port where nothing
    // listens and the connection fails.
    test::FakeHttp gone;
    closed.config["base_url"] = gone.url();
  }
  {
    storage::testing::LogCapture log(core::kOutboundLog);
    EXPECT_EQ(error_of([&] { run(closed); }), "Validation: error.connector.unreachable");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning synchronisatie bij " + closed.config["base_url"].get<std::string>()))
        << lines[0];
  }

  LoadedConnector capitalised = connector();
  // Provider names are matched with regard to case, so this one is refused as not implemented.
  capitalised.integration.provider = "Lightspeed";
  EXPECT_EQ(error_of([&] { run_sync(env, capitalised); }), "Validation: error.connector.not_implemented");
  LoadedConnector blank = connector();
  blank.config["base_url"] = "  ";
  EXPECT_EQ(error_of([&] { run(blank); }), "Validation: error.connector.base_url_required");
  // The refusals above must come before any request is sent, so the working server has seen none.
  EXPECT_EQ(provider.request_count(), 0u);
}

// Runs three times over overlapping answers. Items already imported must be recognised by their
// reference and neither duplicated nor given a new number.
TEST_F(SyncFrame, SuccessiveAnswersImportEachItemOnce) {
  answer(200, R"([{"id":1,"at":"2024-05-01T10:00:00+02:00"},{"id":2,"at":"t2"}])");
  const SyncOutcome first = run(connector());
  // Two processed, none skipped, the cursor of the last item, and a message made of the count and
  // the provider's note.
  EXPECT_EQ(first, (SyncOutcome{2, 0, "t2", "2 items"}));

  answer(200, R"([{"id":2,"at":"t2"},{"id":3,"at":"t3"},{"at":"t9"}])");
  const SyncOutcome second = run(connector("2024-05-01T10:00:00+02:00"));
  // Item 2 is already known but still counts as processed. The element without an id is skipped,
  // and its "t9" must not move the cursor beyond t3.
  EXPECT_EQ(second, (SyncOutcome{2, 1, "t3", "2 items"}));
  // The plus sign in the cursor has to be sent as %2B, since a bare plus in a query reads as a
  // space and would spoil the time zone offset.
  EXPECT_EQ(provider.requests().back().target,
            "/ls/api/v1/sales?status=completed&order=completed_at+asc&since=2024-05-01T10%3A00%3A00%2B02%3A00");

  run(connector("t3"));  // the same answer again
  EXPECT_EQ(documents(), "test-sale-1|paid|2026-0001\ntest-sale-2|paid|2026-0002\ntest-sale-3|paid|2026-0003");
  // Three payments after three runs: the repeated items were not paid again. The amount is the
  // total with tax, 121.00 for a line of 100.00.
  EXPECT_EQ(db.rows("SELECT count(*), min(amount), min(method), min(paid_on) FROM payments"),
            "3|121.00|external|2026-12-16");
  EXPECT_EQ(db.rows("SELECT id, name, country, segment, email FROM relations"),
            "000001|Jan|NL|consument|jan@x.nl\n000002|Jan|NL|consument|jan@x.nl\n000003|Jan|NL|consument|jan@x.nl");
}

// Items 1 and 4 are imported; 2 has no lines, 3 has an unreadable price and 5 has no id. The
// cursor still reaches t4, so refused items don't hold back later runs.
TEST_F(SyncFrame, ARefusedItemIsSkippedAndTheRestImport) {
  answer(200, R"([{"id":1,"at":"t1"},{"id":2,"at":"t2","lines":0},{"id":3,"at":"t3","price":"abc"},{"id":4,"at":"t4"},
                  {"at":"t5"}])");
  storage::testing::LogCapture log(core::kConnectorLog);
  EXPECT_EQ(run(connector()), (SyncOutcome{2, 3, "t4", "2 items"}));
  // Sale 4 gets number 0002, directly after sale 1, so the refused sale in between used up no
  // number.
  EXPECT_EQ(documents(), "test-sale-1|paid|2026-0001\ntest-sale-4|paid|2026-0002");
  // The sale without lines and the refused one keep the relations made for them.
  EXPECT_EQ(db.rows("SELECT count(*) FROM relations"), "4");
  // Only two of the three skipped items are logged: a sale without lines is passed over silently.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"warning test sync: test-sale-3 overgeslagen: error.invoice.invalid_price",
                                      "warning test sync: item 5 overgeslagen: geen id"}));
}

TEST_F(SyncFrame, AStorageFailureEndsTheRunAndLeavesTheFailedItemUnwritten) {
  // The trigger fails the payment, a late step of the import, and only for the invoice whose
  // reference is "boom". By then the draft has been written, so the test can see whether it is
  // taken back.
  ASSERT_EQ(db.exec("CREATE TRIGGER boom BEFORE INSERT ON payments WHEN (SELECT reference FROM invoices WHERE id = "
                    "NEW.invoice_id) = 'boom' BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"),
            "");
  answer(200, R"([{"id":1,"at":"t1"},{"id":2,"at":"t2","ref":"boom"},{"id":3,"at":"t3"}])");
  // Unlike a validation refusal, a storage error leaves the run. Item 3 is therefore not reached,
  // although nothing is wrong with it.
  EXPECT_EQ(error_of([&] { run(connector()); }), "Storage: disk says no");
  // Item 2's draft, claim and number went with its transaction: a later run imports it whole.
  EXPECT_EQ(documents(), "test-sale-1|paid|2026-0001");
  ASSERT_EQ(db.exec("DROP TRIGGER boom"), "");
  // Item 1 is known and counts as processed along with the two new ones. Item 2 then gets 0002,
  // the number its failed attempt gave back.
  EXPECT_EQ(run(connector()).processed, 3u);
  EXPECT_EQ(documents(), "test-sale-1|paid|2026-0001\ntest-sale-2|paid|2026-0002\ntest-sale-3|paid|2026-0003");
}

// Four runs import the same three sales at once, then four threads import the same customer.
// Whichever comes first makes the record, and the others must find it instead of failing or adding
// one.
TEST_F(SyncFrame, ConcurrentRunsAndImportsMakeOneRecordPerReference) {
  answer(200, R"([{"id":1},{"id":2},{"id":3}])");
  std::vector<std::thread> runs;
  for (int n = 0; n < 4; ++n) runs.emplace_back([&] { run(connector()); });
  for (auto& t : runs) t.join();
  EXPECT_EQ(db.rows("SELECT count(*) FROM invoices") + "|" + db.rows("SELECT count(*) FROM payments") + "|" +
                db.rows("SELECT count(*) FROM relations"),
            "3|3|3");

  std::vector<std::string> ids(4);
  std::vector<std::thread> imports;
  for (int n = 0; n < 4; ++n) {
    // The thread number is captured by value, and each thread writes only its own element of ids.
    imports.emplace_back([&, n] { ids[n] = upsert_relation(env, "acme", {"same-ref", "Piet", {}, {}, {}, {}}); });
  }
  for (auto& t : imports) t.join();
  // All callers must get the same id back, also those that lost the race.
  EXPECT_EQ(ids, std::vector<std::string>(4, ids[0]));
  EXPECT_EQ(db.rows("SELECT count(*) FROM relations WHERE name = 'Piet'"), "1");
}

// A shop two hours east of GMT with 30 orders changed within half an hour, filtering as
// WooCommerce does: `modified_after` in the shop's time zone unless `dates_are_gmt=true`,
// orders changed after it, oldest first, 25 to a page.
TEST_F(SyncFrame, WooCommerceCursorMovesOnPastAFullPageOfOneHour) {
  constexpr int kOrders = 30;
  // Gives minutes since midnight, so "2026-12-16T10:24:00" becomes 624. The date is ignored, which
  // works because all the orders fall on one day.
  const auto minute_of = [](const std::string& time) {
    return std::stoi(time.substr(11, 2)) * 60 + std::stoi(time.substr(14, 2));
  };
  const auto modified = [](int n) { return fmt::format("2026-12-16T10:{:02}:00", n); };
  provider.set_handler([&](const httplib::Request& req, httplib::Response& res) {
    // Without a filter -1 lies before every order, including one at minute 0.
    int after = -1;
    if (req.has_param("modified_after")) {
      after = minute_of(req.get_param_value("modified_after"));
      // A cursor read as shop time means two hours earlier in GMT: 624 becomes 504, which lies
      // before all orders. The shop would then send the same first 25 each time and the cursor
      // would never move on.
      if (req.get_param_value("dates_are_gmt") != "true") after -= 120;
    }
    json page = json::array();
    for (int n = 0; n < kOrders && page.size() < 25; ++n) {
      // Only later orders match. With no cursor the page holds minutes 0 to 24, after 10:24 it
      // holds the last five orders, and after 10:29 it is empty.
      if (minute_of(modified(n)) <= after) continue;
      page.push_back(
          {{"id", n + 1},
           {"date_modified_gmt", modified(n)},
           {"line_items", {{{"name", "Bakfiets"}, {"quantity", 1}, {"total", "100.00"}, {"total_tax", "21.00"}}}}});
    }
    res.set_content(page.dump(), "application/json");
  });
  std::optional<std::string> cursor;
  for (int run = 0; run < 3; ++run) {
    storage::Integration row;
    row.id = "woo";
    row.provider = "woocommerce";
    row.last_cursor = cursor;
    // The new cursor goes into the next run. It must also survive a run that finds nothing new.
    cursor = run_sync(env, {"acme", row, {{"base_url", provider.url()}}, json::object()}).new_cursor;
  }
  EXPECT_EQ(cursor, modified(kOrders - 1));
  EXPECT_EQ(db.rows("SELECT count(*) FROM invoices"), std::to_string(kOrders));
}

// Shows how the finalize and paid flags, the kind and the amount decide a sale's status and
// number. The sale dates lie in 2024 while the clock says 2026, so the numbers show that the year
// comes from the sale.
TEST_F(SyncFrame, SaleImportStates) {
  // A blank name is replaced by a standard one and missing address parts become empty texts, but a
  // missing email is stored as NULL.
  const std::string relation = upsert_relation(env, "acme", {"r", "   ", {}, {}, {}, {}});
  EXPECT_EQ(db.rows("SELECT name, street, postal_code, city, email IS NULL FROM relations"), "Webshopklant||||1");
  auto sale = [&](std::string ref, bool finalize, bool paid, domain::DocKind kind, std::string price) {
    domain::ExternalSale s;
    s.external_ref = std::move(ref);
    s.relation_id = relation;
    s.kind = kind;
    s.date = year_month_day{year{2024}, March, day{5}};
    s.finalize = finalize;
    s.paid = paid;
    s.lines = {line(std::move(price))};
    return import_sale(env, "acme", s);
  };
  const std::string draft = sale("draft", false, false, domain::DocKind::invoice, "10");
  // Being paid is enough to finalize an invoice: it gets a number although finalize is false.
  sale("paid_unfinalized", false, true, domain::DocKind::invoice, "10");
  // An order is numbered in its own ORD series and ends as sent, even though the sale says it was
  // paid.
  sale("order", true, true, domain::DocKind::order, "10");
  // With nothing to pay the invoice remains sent, paid flag or not, but it does take the next
  // invoice number.
  sale("zero", true, true, domain::DocKind::invoice, "0");
  // The reference is known, so the existing id comes back and the new flags and price are ignored.
  EXPECT_EQ(sale("draft", true, true, domain::DocKind::invoice, "99"), draft);  // known: untouched
  EXPECT_EQ(documents(),
            "draft|draft|NULL\norder|sent|ORD-2024-0001\npaid_unfinalized|paid|2024-0001\nzero|sent|2024-0002");
  // The due date equals the sale date, and the currency is filled in without the sale naming one.
  EXPECT_EQ(db.rows("SELECT issue_date, due_date, currency FROM invoices WHERE id = '" + draft + "'"),
            "2024-03-05|2024-03-05|EUR");
}

}  // namespace
}  // namespace kestrune::service
