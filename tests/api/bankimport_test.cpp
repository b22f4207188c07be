// The bank-import routes over HTTP: statements stored once, the entry and open-invoice lists,
// and confirming or ignoring entries without booking one twice.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/lifecycle_fixture.hpp"
#include "core/json_writer.hpp"

namespace kestrune::api::testing::documents {
namespace {

using namespace std::chrono_literals;

// Two credits and a debit; the second credit repeats the first exactly.
const std::string kStatement =
    ":20:STMT\n:25:NL12BANK0123456789\n"
    ":61:2503030303C121,00NTRF\n:86:/REMI/Factuur/NAME/J Jansen\n"
    ":61:2503030303C121,00NTRF\n:86:/REMI/Factuur/NAME/J Jansen\n"
    ":61:2503040304D15,00NTRF\n:86:Kosten\n";

// The smallest camt document the tests need. Both arguments go in as raw XML, so they must already
// be well formed; empty entries make a readable statement without lines.
std::string camt(const std::string& entries, const std::string& account = "") {
  return "<?xml version=\"1.0\"?><Document><BkToCstmrStmt><Stmt>" + account + entries +
         "</Stmt></BkToCstmrStmt></Document>";
}
// Date and currency are fixed, so two calls with the same arguments give identical entries.
std::string camt_entry(const std::string& ref, const std::string& amount = "5.00") {
  return "<Ntry><NtryRef>" + ref + "</NtryRef><Amt Ccy=\"EUR\">" + amount +
         "</Amt><BookgDt><Dt>2025-03-05</Dt></BookgDt></Ntry>";
}

// Adds two kinds of helpers to the lifecycle fixture: some go through the routes, the others write
// or read the tables directly, to set up states and to check what a route really stored.
class BankImportTest : public LifecycleTest {
 protected:
  // Fields in extra are merged last and replace those of the same name. Without a company_id the
  // import goes to the default company.
  Reply import(const std::string& content, const json& extra = json::object()) const {
    json body = {{"content", content}};
    body.update(extra);
    return call("POST", "/api/v1/bankimport", body);
  }
  // The query is appended as it stands, so it has to bring its own "?" and any encoding.
  Reply entries(const std::string& query = "") const { return call("GET", "/api/v1/bankimport/entries" + query); }
  Reply open_invoices() const { return call("GET", "/api/v1/bankimport/open-invoices"); }
  // The path names the entry and the body the invoice; extra mostly serves to add a company_id.
  Reply confirm(const std::string& entry, const std::string& invoice, const json& extra = json::object()) const {
    json body = {{"invoice_id", invoice}};
    body.update(extra);
    return call("POST", "/api/v1/bankimport/entries/" + entry + "/confirm", body);
  }
  Reply ignore(const std::string& entry) const {
    return call("POST", "/api/v1/bankimport/entries/" + entry + "/ignore", json::object());
  }

  // A numbered document of one line at the zero rate, so its gross is `price`.
  std::string document_of(const std::string& price, const std::string& kind = "invoice",
                          const json& extra = json::object()) const {
    // The defaults come first, then the single line, then extra, so a caller can replace anything,
    // even the line.
    json body = document_body(kind);
    body["lines"] = json::array({item_line(1, "1", price, "zero")});
    body.update(extra);
    std::string id;
    // The id comes back through the pointer.
    numbered(body, &id);
    return id;
  }
  // An entry stored as the import stores one, with the given details.
  void entry(const std::string& id, const std::string& amount, const std::string& extra_columns = "",
             const std::string& extra_values = "") const {
    // The statement row 'st' is shared: OR IGNORE lets a test call this repeatedly. Each bank_ref
    // is built from the id, so entries do not collide. The extra columns and values are pasted in
    // as SQL, so both must start with a comma and match in number and order. Status and currency,
    // when not given, come from the table's defaults, "unmatched" and "EUR".
    sql("INSERT OR IGNORE INTO bank_statements (company_id, id) VALUES ('default', 'st');"
        "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount" +
        extra_columns + ") VALUES ('default', '" + id + "', 'st', 'ref-" + id + "', '2025-03-03', '" + amount + "'" +
        extra_values + ")");
  }
  std::string entry_row(const std::string& id) const {
    // A missing invoice reads as the text NULL, which keeps it apart from an empty string.
    return rows("SELECT status, coalesce(matched_invoice_id, 'NULL') FROM bank_entries WHERE id = '" + id + "'");
  }
  std::string payments() const {
    // The rowid settles the order of payments that share a creation time.
    return rows("SELECT invoice_id, amount, paid_on, method, reference FROM payments ORDER BY created_at, rowid");
  }
  // Read from the table, so that it can be held against the status a route answered.
  std::string status_of(const std::string& id) const {
    return rows("SELECT status FROM invoices WHERE id = '" + id + "'");
  }
};

// --- import

TEST_F(BankImportTest, AStatementImportedTwiceStoresItsLinesOnce) {
  const auto first = import(kStatement, {{"filename", "maart.sta"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["imported"], 3);  // the repeated line is a line of its own
  EXPECT_EQ(first.json["skipped"], 0);
  EXPECT_EQ(first.json["account_iban"], "NL12BANK0123456789");
  EXPECT_EQ(first.json["status"], "imported");

  // The same text without a file name: recognition rests on the lines, not on the name.
  const auto second = import(kStatement);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["imported"], 0);
  EXPECT_EQ(second.json["skipped"], 3);
  // Each import leaves a statement row of its own, even when none of its lines is new.
  EXPECT_NE(second.json["statement_id"], first.json["statement_id"]);

  // Three distinct references show that the repeated credit got one of its own. Equal smallest and
  // largest statement ids show that all lines stayed with one statement, here the first.
  EXPECT_EQ(rows("SELECT count(*), count(DISTINCT bank_ref), min(statement_id) = max(statement_id), "
                 "group_concat(amount, ' '), min(status) FROM bank_entries"),
            "3|3|1|121.00 121.00 -15.00|unmatched");
  EXPECT_EQ(rows("SELECT coalesce(filename, 'NULL') FROM bank_statements ORDER BY imported_at, rowid"),
            "maart.sta\nNULL");
}

// An ING statement stored by an earlier version, under the references it computed then
// (over the account with its currency and the text cut at every "/"): imported again, nothing
// is stored twice.
TEST_F(BankImportTest, AStatementImportedBeforeIsNotStoredAgain) {
  // The account line ends in its currency, and the remittance text contains slashes: the two
  // places where the earlier references were computed from different text.
  const std::string statement =
      ":20:STMT\n:25:NL54INGB0001234500EUR\n:60F:C261216EUR1000,00\n"
      ":61:2612171217C250,00NTRF\n:86:/EREF/20261217-4711//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De Vries "
      "BV///REMI/USTD//Factuur 2026-0002 rest/\n"
      ":61:261217C99,95NTRF\n:86:/REMI/STRD/CUR/9001123412341234/\n";
  // The two rows carry references and descriptions as the earlier scheme left them. Their
  // descriptions differ from what the lines give now, so a match can only come from recognising
  // the old references.
  sql("INSERT INTO bank_statements (company_id, id) VALUES ('default', 'old');"
      "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, description) VALUES "
      "('default', 'e1', 'old', 'syn-785c6a6247e8bd59', '2026-12-17', '250.00', 'USTD'),"
      "('default', 'e2', 'old', 'syn-945dd1308e6db1ba', '2026-12-17', '99.95', 'STRD')");
  const auto reply = import(statement);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["imported"], 0);
  EXPECT_EQ(reply.json["skipped"], 2);
  // The currency after the account number is cut off in the answer.
  EXPECT_EQ(reply.json["account_iban"], "NL54INGB0001234500");

  // A company that had not imported it stores what the lines say.
  ASSERT_EQ(import(statement, {{"company_id", "acme"}}).json["imported"], 2);
  // The first line yields a name, an account and its own end-to-end reference, with the slash
  // markers removed from the text. The second has no counterparty, and its structured reference
  // serves as description too.
  EXPECT_EQ(rows("SELECT currency, coalesce(counterparty_name, '-'), coalesce(counterparty_iban, '-'), description, "
                 "structured_ref FROM bank_entries WHERE company_id = 'acme' ORDER BY rowid"),
            "EUR|Bakkerij De Vries BV|NL20INGB0001234567|Factuur 2026-0002 rest|20261217-4711\n"
            "EUR|-|-|9001123412341234|9001123412341234");
}

// Banks give several entries of one statement the same reference, or a placeholder: every
// entry is stored once, and the statement imported again stores none of them twice.
TEST_F(BankImportTest, EveryEntryOfAStatementIsStoredOnceAndEveryStatementRowStays) {
  // Three entries share R1 with different amounts, two NONREF entries are identical, and one has
  // the other placeholder. Treating the reference alone as the identity would keep three of the
  // six.
  const std::string statement = camt(camt_entry("R1") + camt_entry("R1", "7.00") + camt_entry("R1", "9.00") +
                                     camt_entry("NONREF") + camt_entry("NONREF") + camt_entry("NOTPROVIDED", "2.00"));
  const auto reply = import(statement, {{"filename", ""}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["imported"], 6);
  EXPECT_EQ(reply.json["skipped"], 0);
  // The document names no account, so the answer holds null instead of an empty text.
  EXPECT_EQ(reply.json["account_iban"], nullptr);
  // A blank company means the default one. The six skipped entries prove it, since another company
  // would have stored them afresh.
  const auto again = import(statement, {{"company_id", "  "}});
  EXPECT_EQ(again.json["imported"], 0);
  EXPECT_EQ(again.json["skipped"], 6);
  // A later statement that names an entry already stored skips it.
  EXPECT_EQ(import(camt(camt_entry("R1"))).json["skipped"], 1);
  // All three imports left a row. The first was given an empty file name and keeps it as empty
  // text, while the others, given none, hold NULL.
  EXPECT_EQ(rows("SELECT company_id, coalesce(account_iban, 'NULL'), coalesce(filename, 'NULL') FROM bank_statements "
                 "ORDER BY imported_at, rowid"),
            "default|NULL|\ndefault|NULL|NULL\ndefault|NULL|NULL");
  // The inner query fixes the order before the amounts are joined, so they appear in the order of
  // the document.
  EXPECT_EQ(rows("SELECT group_concat(amount, ' '), count(DISTINCT bank_ref) FROM "
                 "(SELECT amount, bank_ref FROM bank_entries ORDER BY rowid)"),
            "5.00 7.00 9.00 5.00 5.00 2.00|6");
}

TEST_F(BankImportTest, RefusedStatementsStoreNothing) {
  // Text of blanks only counts as empty, not as malformed, and so does a well-formed statement
  // without entries.
  const struct {
    const char* name;
    std::string content;
    const char* key;
  } cases[] = {
      {"blank_before_malformed", " \n\t ", "error.bankimport.empty"},
      {"not_a_statement", "hello", "error.bankimport.malformed"},
      {"broken_xml", "<Document><Stmt>", "error.bankimport.malformed"},
      {"no_lines", camt(""), "error.bankimport.empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = import(c.content);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  // A body without content is turned away with 422 before any statement is read.
  EXPECT_EQ(call("POST", "/api/v1/bankimport", json{{"filename", "x"}}).status, 422);
  // Adding both counts lets one zero stand for no statement and no entry.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM bank_statements) + (SELECT count(*) FROM bank_entries)"), "0");
}

// --- lists

TEST_F(BankImportTest, EntryListFiltersByStateAndOnlyUnmatchedCreditsGetCandidates) {
  // Created first because the booked entry below has to name its id. Its gross of 121.00 equals
  // the credit's amount, which is what makes it a candidate.
  const std::string invoice = document_of("121.00");
  entry("credit", "121.00", ", structured_ref, counterparty_iban", ", 'RF18', 'NL01'");
  entry("debit", "-121.00");
  entry("zero", "0.00");
  entry("booked", "121.00", ", status, matched_invoice_id", ", 'booked', '" + invoice + "'");
  entry("ignored", "121.00", ", status", ", 'ignored'");

  // Without the parameter only unmatched entries are listed, whatever their sign. An empty status
  // lifts the filter, and the comparison minds case, so "Booked" finds nothing.
  const struct {
    const char* query;
    std::vector<std::string> ids;
  } filters[] = {
      {"", {"credit", "debit", "zero"}},
      {"?status=", {"credit", "debit", "zero", "booked", "ignored"}},
      {"?status=booked", {"booked"}},
      {"?status=Booked", {}},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.query);
    const auto reply = entries(f.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> ids;
    for (const auto& item : reply.json["items"]) {
      ids.push_back(item["id"]);
      // Only the unmatched credit is scored; the booked one of the same amount is not.
      EXPECT_EQ(item["candidates"].size(), item["id"] == "credit" ? 1u : 0u) << item["id"];
    }
    // Both sides are sorted because this test leaves the order of the entries open.
    std::ranges::sort(ids);
    // The case is const, so a copy is sorted.
    auto want = f.ids;
    std::ranges::sort(want);
    EXPECT_EQ(ids, want);
  }
  const auto all = entries("?status=");
  // Written by hand, the list must still be the one text of its JSON value: names in byte
  // order, nulls and nested arrays as the library writes them.
  EXPECT_EQ(all.body, core::json_text(all.json));
  // Picked by id, since its place in the list is not relied on.
  json credit;
  for (const auto& item : all.json["items"]) {
    if (item["id"] == "credit") credit = item;
  }
  // The equal amount is the only reason and gives 30 points; the reference RF18 adds none for this
  // invoice.
  EXPECT_EQ(credit, json({{"id", "credit"},
                          {"booked_on", "2025-03-03"},
                          {"amount", "121.00"},
                          {"currency", "EUR"},
                          {"counterparty_name", nullptr},
                          {"counterparty_iban", "NL01"},
                          {"description", ""},
                          {"structured_ref", "RF18"},
                          {"status", "unmatched"},
                          {"matched_invoice_id", nullptr},
                          {"candidates", json::array({{{"invoice_id", invoice},
                                                       {"number", stored(invoice)["invoice"]["number"]},
                                                       {"reasons", {"amount_exact"}},
                                                       {"score", 30}}})}}));
  // Giving the parameter twice is refused instead of one value being chosen.
  EXPECT_EQ(entries("?status=a&status=b").status, 400);
}

TEST_F(BankImportTest, OpenInvoicesAreNumberedInvoicesWithMoneyOpenInNumberOrder) {
  // Each document stands for one rule: fully open, partly paid, overpaid, cancelled, and with a
  // relation that cannot be found. The quote and the draft after them must stay out.
  const std::string older = document_of("100.00");
  const std::string partly = document_of("100.00");
  const std::string paid = document_of("50.00");
  const std::string cancelled = document_of("30.00");
  const std::string gone = document_of("20.00");
  document_of("10.00", "quote");
  create(document_body());  // a draft
  // The payments go straight into the table. 100.00 less 40.00 leaves 60.00 open, while 50.00 less
  // 60 leaves -10, so that invoice is not listed.
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES "
      "('default', 'p1', '" +
      partly + "', '40.00', '2025-03-01'), ('default', 'p2', '" + paid +
      "', '60', '2025-03-01');"
      "UPDATE invoices SET status = 'cancelled' WHERE id = '" +
      cancelled +
      "';"
      "UPDATE invoices SET relation_id = 'missing' WHERE id = '" +
      gone + "'");
  // Numbers given out of creation order still list in number order.
  sql("UPDATE invoices SET number = 'B' WHERE id = '" + older + "'; UPDATE invoices SET number = 'A' WHERE id = '" +
      partly + "'; UPDATE invoices SET number = 'C' WHERE id = '" + cancelled +
      "'; UPDATE invoices SET number = 'D' "
      "WHERE id = '" +
      gone + "'");
  // The partly paid invoice, number A, leads although it was created second. The cancelled one
  // keeps its 30.00 open and stays listed, and the missing relation gives a null name without
  // dropping the row.
  const auto reply = open_invoices();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(
      reply.json,
      json({{"items",
             json::array({
                 {{"invoice_id", partly}, {"number", "A"}, {"outstanding", "60.00"}, {"relation_name", "Klant"}},
                 {{"invoice_id", older}, {"number", "B"}, {"outstanding", "100.00"}, {"relation_name", "Klant"}},
                 {{"invoice_id", cancelled}, {"number", "C"}, {"outstanding", "30.00"}, {"relation_name", "Klant"}},
                 {{"invoice_id", gone}, {"number", "D"}, {"outstanding", "20.00"}, {"relation_name", nullptr}},
             })}}));
}

// --- confirm and ignore

TEST_F(BankImportTest, ConfirmBooksOnePaymentAndTheReceiverHearsPaidOnce) {
  const std::string invoice = document_of("100.00");
  // Set once the invoice has its number, so that the requests counted below come from the
  // confirmations.
  set_receiver(receiver.url("/hook"));
  entry("e1", "40.00");
  // One reference has blanks around it and the next entry's is nothing but blanks; the stored
  // payments treat the two differently.
  entry("e2", "60.00", ", structured_ref", ", ' RF18 '");
  entry("e3", "5", ", structured_ref", ", '  '");

  // 40.00 of 100.00 is paid, so 60.00 stays open and the invoice is only partly paid.
  EXPECT_EQ(confirm("e1", invoice).json, json({{"invoice_id", invoice},
                                               {"invoice_status", "partially_paid"},
                                               {"open", "60.00"},
                                               {"paid", "40.00"},
                                               {"status", "booked"}}));
  // A null company means the default one. 40.00 + 60.00 reaches the total exactly, which is enough
  // for "paid".
  EXPECT_EQ(confirm("e2", invoice, {{"company_id", nullptr}}).json, json({{"invoice_id", invoice},
                                                                          {"invoice_status", "paid"},
                                                                          {"open", "0.00"},
                                                                          {"paid", "100.00"},
                                                                          {"status", "booked"}}));
  // An entry may overpay an invoice: 105 paid on 100.00 leaves -5.00 open, and the status stays
  // "paid".
  EXPECT_EQ(confirm("e3", invoice, {{"company_id", " "}}).json["open"], "-5.00");
  EXPECT_EQ(status_of(invoice), "paid");
  // Each payment takes its date from the entry and its amount as written, so "5" stays "5". The
  // reference is copied with its blanks, but a missing or blank one becomes "bankimport".
  EXPECT_EQ(payments(), invoice + "|40.00|2025-03-03|bank|bankimport\n" + invoice + "|60.00|2025-03-03|bank| RF18 \n" +
                            invoice + "|5|2025-03-03|bank|bankimport");
  EXPECT_EQ(entry_row("e2"), "booked|" + invoice);

  // Lets the server finish its pending work first; otherwise the count below could be taken before
  // an event arrives.
  server.wait_idle();
  // Three confirmations give one event: the partial payment sends none, and neither does the one
  // that arrives when the invoice is already paid.
  ASSERT_EQ(receiver.request_count(), 1u);
  const json event = json::parse(receiver.requests().at(0).body);
  EXPECT_EQ(event["event"], "invoice.paid");
  EXPECT_EQ(event["id"], invoice);
  EXPECT_EQ(event["status"], "paid");
}

TEST_F(BankImportTest, AnEntryIsBookedOnceEvenWhenConfirmedTwiceAtOnce) {
  const std::string invoice = document_of("100.00");
  entry("e1", "30.00");
  // First the plain case, one confirmation after another; the same entry is then raced with a
  // second one.
  ASSERT_EQ(confirm("e1", invoice).status, 200);
  EXPECT_EQ(confirm("e1", invoice).json, json({{"error_key", "error.bankimport.already_booked"}}));

  entry("e2", "30.00");
  // The threads count their answers together, so the counters have to be atomic.
  std::atomic<int> booked = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Capturing by reference is sound because every thread is joined before these locals go out of
    // scope.
    threads.emplace_back([&] {
      const auto reply = confirm("e2", invoice);
      if (reply.status == 200) ++booked;
      if (reply.json == json({{"error_key", "error.bankimport.already_booked"}})) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  // One booked and three refused account for all four threads, so none of them got another kind of
  // answer, such as an error from a busy database.
  EXPECT_EQ(booked, 1);
  EXPECT_EQ(refused, 3);
  // One payment from e1 and one from e2, 60.00 together, so the invoice of 100.00 is still only
  // partly paid.
  EXPECT_EQ(rows("SELECT count(*), group_concat(amount, ' ') FROM payments"), "2|30.00 30.00");
  EXPECT_EQ(status_of(invoice), "partially_paid");
}

TEST_F(BankImportTest, RefusedConfirmationsStoreNothing) {
  const std::string invoice = document_of("100.00");
  const std::string draft = create(document_body());
  // Each entry differs in the one property its case needs. The cases share them, which works
  // because a refusal leaves an entry as it was.
  entry("eur", "10.00");
  entry("usd", "10.00", ", currency", ", 'USD'");
  entry("debit", "-10.00");
  entry("zero", "0");
  entry("text", "abc");
  const struct {
    const char* name;
    const char* entry;
    std::string invoice;
    int status;
    const char* key;
  } cases[] = {
      {"unknown_entry", "nope", invoice, 404, "error.not_found"},
      {"other_company", "eur", invoice, 404, "error.not_found"},  // body names acme
      {"debit", "debit", invoice, 400, "error.bankimport.not_credit"},
      {"zero", "zero", invoice, 400, "error.bankimport.not_credit"},
      {"unreadable", "text", invoice, 400, "error.bankimport.not_credit"},
      {"unknown_invoice", "eur", "nope", 404, "error.not_found"},
      {"draft", "eur", draft, 400, "error.payment.not_finalized"},
      {"other_currency", "usd", invoice, 400, "error.bankimport.currency_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case adds a company: entry and invoice both exist, but not under acme, so the
    // answer is the same 404 as for an unknown id.
    const json extra = std::string(c.name) == "other_company" ? json{{"company_id", "acme"}} : json::object();
    const auto reply = confirm(c.entry, c.invoice, extra);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "0");
  // DISTINCT folds the five entries into one word, so a single changed status would show.
  EXPECT_EQ(rows("SELECT group_concat(DISTINCT status) FROM bank_entries"), "unmatched");
  // "sent" is the status the invoice had before the attempts.
  EXPECT_EQ(status_of(invoice), "sent");
}

// A total of zero or less is never "paid"; the answer says what was stored.
TEST_F(BankImportTest, TheAnswerGivesTheStatusAsStored) {
  // The total is -20.00, so a payment of 5.00 exceeds it and a plain comparison of paid against
  // total would call it paid. What is open moves further from zero: -20.00 less 5.00 is -25.00.
  const std::string credit_note = document_of("-20.00", "credit_note");
  entry("e1", "5.00");
  const auto reply = confirm("e1", credit_note);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["invoice_status"], "partially_paid");
  EXPECT_EQ(reply.json["open"], "-25.00");
  EXPECT_EQ(status_of(credit_note), "partially_paid");
}

TEST_F(BankImportTest, IgnoreSetsAsideAnythingButABookedEntry) {
  const std::string invoice = document_of("100.00");
  // The entry starts with a leftover invoice id, so the check below can show that ignoring clears
  // it.
  entry("e1", "10.00", ", matched_invoice_id", ", 'x'");
  EXPECT_EQ(ignore("e1").json, json({{"status", "ignored"}}));
  EXPECT_EQ(entry_row("e1"), "ignored|NULL");
  // An ignored entry can still be booked, and is then kept booked.
  ASSERT_EQ(confirm("e1", invoice).status, 200);
  // Once booked, the entry is refused and keeps its invoice, since a payment now rests on it.
  EXPECT_EQ(ignore("e1").json, json({{"error_key", "error.bankimport.already_booked"}}));
  EXPECT_EQ(entry_row("e1"), "booked|" + invoice);
  EXPECT_EQ(ignore("nope").status, 404);
  // The route reads its body even though it needs no field from it: broken JSON is refused.
  EXPECT_EQ(call("POST", "/api/v1/bankimport/entries/e1/ignore", "{", "application/json").status, 400);
  // The one confirmation left one payment; ignoring neither added nor removed any.
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "1");
}

}  // namespace
}  // namespace kestrune::api::testing::documents
