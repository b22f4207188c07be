// Finalizing over HTTP: the numbers of every kind, a number that stays, the refusals, a write
// that fails without using a number, and many finalizes at once.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/lifecycle_fixture.hpp"
#include "storage/sequences.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Finalizes documents over HTTP and then reads the tables back, so a reply is checked against what
// was stored. A number comes from a counter in sequences, kept per company, kind and issue year. A
// success leaves the number, the status "sent" and an audit row, while a refusal or failed write
// leaves no trace in these tables. States that the routes would not produce are set with sql()
// between creating and finalizing. The last test lets threads race for the same drafts and checks
// the numbers and events together.
TEST_F(LifecycleTest, NumbersEveryKindFromItsCounterAndTheIssueYear) {
  // Counters as a company would have them after some months of work.
  sql("INSERT INTO sequences (company_id, name, current) VALUES ('default', 'invoice-2024', 41), "
      "('default', 'credit-2025', 12344), ('default', 'order-2025', 6)");
  // The cases share one database and run in order. The 2024 counter stands at 41, so the first
  // case gets 42, padded to 0042, and the last gets 43. The credit counter goes from 12344 to
  // 12345, which shows that four digits are a minimum width and not a limit.
  const struct {
    const char* name;
    const char* kind;
    const char* issue_date;
    const char* company;
    const char* expected;
  } cases[] = {
      {"issue_year_not_today", "invoice", "2024-12-31", "default", "2024-0042"},
      {"first_quote_of_a_year", "quote", "2025-03-01", "default", "OFF-2025-0001"},
      {"order_counter", "order", "2025-03-01", "default", "ORD-2025-0007"},
      {"credit_word_and_no_cap_on_digits", "credit_note", "2025-03-01", "default", "CN-2025-12345"},
      {"another_company_counts_apart", "quote", "2025-07-01", "acme", "OFF-2025-0001"},
      {"next_invoice_of_2024", "invoice", "2024-01-02", "default", "2024-0043"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = document_body(c.kind);
    body["issue_date"] = c.issue_date;
    // The company goes into both requests, because finalize looks an id up within one company and
    // answers 404 for another one's document.
    const std::string query = std::string("?company_id=") + c.company;
    const std::string id = create(body, query);
    const auto reply = finalize(id, query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compared as text, so the order of the members counts too. The answer says "finalized" while
    // the stored status is "sent".
    EXPECT_EQ(reply.body, R"({"id":")" + id + R"(","number":")" + c.expected + R"(","status":"finalized"})");
    EXPECT_EQ(rows("SELECT number, status FROM invoices WHERE id = '" + id + "'"), std::string(c.expected) + "|sent");
    // user_id is NULL because single-user mode has no session. The entity is "invoice" for quotes,
    // orders and credit notes as well.
    EXPECT_EQ(rows("SELECT company_id, user_id IS NULL, action, entity, detail FROM audit_log WHERE entity_id = '" +
                   id + "'"),
              std::string(c.company) + "|1|finalize|invoice|" + c.expected);
  }
  // quote-2025 was not inserted above: a counter that does not exist yet starts at 1 on first use.
  // The quote of acme leaves it at 1.
  EXPECT_EQ(rows("SELECT name, current FROM sequences WHERE company_id = 'default' AND name LIKE '%-2%' ORDER BY name"),
            "credit-2025|12345\ninvoice-2024|43\norder-2025|7\nquote-2025|1");
}

// Finalizing again answers 200 with the number already held and leaves the counter at 1, so a
// client can repeat the request.
TEST_F(LifecycleTest, AFinalizedDocumentKeepsItsNumber) {
  std::string id;
  const std::string number = numbered(document_body(), &id);
  const json before = stored(id);
  // Even a line that would no longer pass is not looked at again.
  sql("UPDATE invoice_lines SET quantity = 'abc' WHERE invoice_id = '" + id + "'");
  const auto again = finalize(id);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json, json({{"id", id}, {"number", number}, {"status", "finalized"}}));
  EXPECT_EQ(stored(id)["invoice"]["number"], before["invoice"]["number"]);
  EXPECT_EQ(rows("SELECT current FROM sequences WHERE name = 'invoice-2025'"), "1");
  // Creating a document writes no audit row, so the two rows come from the two finalizes: the
  // repeat is logged although it draws nothing.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log WHERE entity_id = '" + id + "'"), "2");
}

// The missing number decides whether a document can be finalized, not its status: "accepted" is
// overwritten with "sent".
TEST_F(LifecycleTest, AnUnnumberedDocumentInAnyStatusBecomesSent) {
  const std::string id = create(document_body("quote"));
  sql("UPDATE invoices SET status = 'accepted' WHERE id = '" + id + "'");
  EXPECT_EQ(finalize(id).json["number"], "OFF-2025-0001");
  EXPECT_EQ(rows("SELECT status FROM invoices WHERE id = '" + id + "'"), "sent");
}

// The documents are created through the route and then damaged with sql(). No finalize in this
// test succeeds, so the counts at the end can cover whole tables.
TEST_F(LifecycleTest, RefusalsDrawNoNumber) {
  const std::string acme_id = create(document_body(), "?company_id=acme");
  const std::string no_lines = create(document_body());
  sql("DELETE FROM invoice_lines WHERE invoice_id = '" + no_lines + "'");
  const std::string no_relation = create(document_body());
  // A relation id of blanks only counts as no relation.
  sql("UPDATE invoices SET relation_id = '  ' WHERE id = '" + no_relation + "'");
  const std::string bad_quantity = create(document_body());
  sql("UPDATE invoice_lines SET quantity = 'x' WHERE invoice_id = '" + bad_quantity + "'");
  const std::string bad_discount = create(document_body());
  // One above 100 percent, the first whole number that is out of range.
  sql("UPDATE invoices SET discount_pct = '101' WHERE id = '" + bad_discount + "'");

  // The document of acme gets the same answer as an id that does not exist, since these requests
  // name no company and look in "default".
  const struct {
    const char* name;
    std::string id;
    int status;
    const char* key;
  } cases[] = {
      {"unknown", "nope", 404, "error.not_found"},
      {"other_company", acme_id, 404, "error.not_found"},
      {"no_relation", no_relation, 400, "error.invoice.no_relation"},
      {"no_lines", no_lines, 400, "error.invoice.no_lines"},
      {"document_discount", bad_discount, 400, "error.invoice.invalid_discount"},
      {"line_quantity", bad_quantity, 400, "error.invoice.invalid_quantity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = finalize(c.id);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  // Counts rows and not values: a refusal does not even create the counter.
  EXPECT_EQ(rows("SELECT count(*) FROM sequences WHERE name LIKE 'invoice-%'"), "0");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log"), "0");
  EXPECT_EQ(rows("SELECT count(*) FROM invoices WHERE number IS NOT NULL"), "0");
}

// Drawing the number, writing the document and logging it must succeed or fail together. If the
// counter were kept after a failed write, the series would have a gap.
TEST_F(LifecycleTest, AFailedDocumentWriteUsesNoNumber) {
  const std::string first = create(document_body());
  const std::string second = create(document_body());
  // The trigger hits updates of the first document only, so the second can still be finalized
  // while it is in place.
  sql("CREATE TRIGGER refuse_write BEFORE UPDATE ON invoices WHEN NEW.id = '" + first +
      "' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  const auto failed = finalize(first);
  EXPECT_EQ(failed.status, 500);
  // The text raised by the trigger stays out of the answer, which holds only the general key.
  EXPECT_EQ(failed.json, json({{"error_key", "error.internal"}}));
  EXPECT_EQ(rows("SELECT number IS NULL, status FROM invoices WHERE id = '" + first + "'"), "1|draft");
  EXPECT_EQ(rows("SELECT count(*) FROM sequences WHERE name LIKE 'invoice-%'"), "0");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log"), "0");

  // The second document gets 0001, the number the failed attempt would have used, and the first
  // gets 0002 once its write can succeed.
  EXPECT_EQ(finalize(second).json["number"], "2025-0001");
  sql("DROP TRIGGER refuse_write");
  EXPECT_EQ(finalize(first).json["number"], "2025-0002");
}

// 16 clients finalize 200 drafts, every draft asked for by two clients at about the same
// moment: each draft gets one number, the numbers are 1..200 without gap or repeat, and each
// draft raises one event.
TEST_F(LifecycleTest, ConcurrentFinalizesGiveGaplessNumbersAndOneEventEach) {
  constexpr int kDrafts = 200;
  constexpr int kClients = 16;
  // Set before the first finalize, since the events counted at the end are the requests this
  // receiver gets.
  set_receiver(receiver.url("/hook"));
  std::vector<std::string> ids;
  for (int i = 0; i < kDrafts; ++i) ids.push_back(create(document_body()));
  std::vector<std::string> work;  // each id twice, side by side, so two clients race on it
  for (const auto& id : ids) work.insert(work.end(), {id, id});

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> answered;  // id -> numbers answered for it
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // fetch_add gives an index to one client only, and a client stops at the first index past
      // the 400 entries.
      for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
        const auto reply = finalize(work[i]);
        // Locked after the reply is in, so the requests overlap and only the shared containers are
        // guarded. Failures are collected here because an ASSERT inside a thread would leave only
        // the lambda, not the test.
        std::lock_guard lock(mutex);
        if (reply.status != 200) failures.push_back(reply.body);
        answered[work[i]].insert(reply.json.value("number", ""));
      }
    });
  }
  for (auto& t : clients) t.join();

  ASSERT_TRUE(failures.empty()) << failures.front();
  std::vector<std::string> numbers;
  for (const auto& [id, seen] : answered) {
    // The set keeps distinct values, so a size of one means that both clients were told the same
    // number.
    ASSERT_EQ(seen.size(), 1u) << id << " was answered with two numbers";
    numbers.push_back(*seen.begin());
  }
  // Sorting as text gives numeric order here because the numbers are padded: 0009 comes before
  // 0010.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= kDrafts; ++n)
    expected.push_back(storage::format_document_number(domain::DocKind::invoice, 2025, n));
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(rows("SELECT count(DISTINCT number), count(*) FROM invoices WHERE number IS NOT NULL"), "200|200");
  EXPECT_EQ(rows("SELECT current FROM sequences WHERE name = 'invoice-2025'"), "200");

  // Events may still be under way when the last finalize has answered, so the receiver is read
  // only after this wait.
  server.wait_idle();
  std::set<std::string> announced;
  for (const auto& request : receiver.requests()) announced.insert(json::parse(request.body)["id"].get<std::string>());
  // 400 finalizes give 200 requests, so a repeat raises no event. The distinct ids are counted
  // too, as the total alone would accept one draft announced twice and another not at all.
  EXPECT_EQ(receiver.request_count(), static_cast<std::size_t>(kDrafts));
  EXPECT_EQ(announced.size(), static_cast<std::size_t>(kDrafts));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
