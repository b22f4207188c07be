// The report, export and dashboard routes over one year of documents with a fixed today
// (Saturday 2024-06-15), each route and query against the answer it must give.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"

namespace kestrune::api::testing::reports {
namespace {

using nlohmann::json;
using namespace std::chrono;

// Relations: 000001 domestic; 000002 in Germany (country " de ") with a VAT number;
// 000003 with a comma and quotes in its name, a line feed and a carriage return in fields;
// 000004 deleted after it was invoiced.
//
// Documents of "default", by creation (listing order is the reverse):
//   2023-0042 invoice 2023-12-31 000002  20.00 std, paid 30.00 (overpaid)
//   2024-0001 invoice 2024-01-31 000001  2 x 50.00 std + 10.00 reduced, due 02-14, paid 31.90
//   2024-0002 invoice 2024-02-01 000002  200.00 reverse + 100.00 std, 10 % discount, due 06-14
//   CN-2024-0001 credit 2024-03-10 000001  40.00 std
//   2024-0003 invoice 2024-06-03 000003  OSS "be": 100.00 std + 50.00 zero, due 06-21, paid in full
//   2024-0005 invoice 2024-05-20 000001  10.00 std, cancelled, due 06-20
//   (draft)   invoice 2024-06-01 000001  999.00 std
//   OFF-2024-0001 quote 2024-06-05 000001 500.00 std
//   2024-0004 invoice 2024-06-10 000004  30.00 exempt, no due date
//   2024-0006 invoice 2024-06-10 000002  2 x 5.00 std, due 07-27
// Company "acme": one invoice of 1.00 std. Company "kapot": a 2023 invoice whose quantity is
// no number.
class ReportsTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each TEST_F, so each test starts from the same rows and
  // none sees another's writes. The clock is fixed because days overdue, the liquidity weeks, the
  // current month and the current year are counted from today; a moving date would change the
  // expected answers.
  ReportsTest()
      : server(build_router(),
               ServerOptions{.single_user = true,
                             .clock = std::make_shared<core::FixedClock>(year_month_day{year{2024}, June, day{15}})}) {
    // Only these two companies are made here; "default" gets rows below without being created, so
    // the server must already have it.
    for (const char* company : {"acme", "kapot"})
      server.write([&](storage::Tx& tx) { return storage::ensure_company(tx, company, company); });
    // The odd values are stored as they stand: " de " comes out of the ICP report as "DE" but out
    // of the CSV with its blanks, and the blank tax number '  ' is exported as two spaces. The \n
    // and \r are real control characters inside the SQL text. Number 000001 occurs in three
    // companies, so a query that forgot the company would mix them up.
    sql("INSERT INTO relations (company_id, id, name, contact, email, telephone, commerce_nr, tax_ident, street, "
        "postal_code, city, country, iban, segment) VALUES "
        "('default', '000001', 'Bakkerij Jansen', 'Piet', 'piet@jansen.nl', '010-1234567', '12345678', "
        "'NL001234567B01', 'Dorpsstraat 1', '1234 AB', 'Gouda', 'NL', 'NL91ABNA0417164300', 'zakelijk'), "
        "('default', '000002', 'M\u00fcller GmbH', NULL, NULL, NULL, NULL, 'DE123456789', 'Hauptstr. 5', "
        "'10115', 'Berlin', ' de ', NULL, 'zakelijk'), "
        "('default', '000003', 'Zon, \"Strand\" BV', 'Regel 1\nRegel 2', NULL, NULL, NULL, '  ', 'Kade 2', "
        "'2511 AA', 'Den\rHaag', 'NL', NULL, 'particulier'), "
        "('default', '000004', 'Weg BV', NULL, NULL, NULL, NULL, NULL, '', '', '', 'NL', NULL, 'zakelijk'), "
        "('acme', '000001', 'Acme klant', NULL, NULL, NULL, NULL, NULL, '', '', '', 'NL', NULL, 'zakelijk'), "
        "('kapot', '000001', 'Kapot', NULL, NULL, NULL, NULL, NULL, '', '', '', 'NL', NULL, 'zakelijk')");
    // The first document created and the oldest by issue date. The default company has seven
    // numbered invoices and the summary's recent list holds six, so this one is the one that drops
    // off.
    doc("default", "d9", "invoice", "'2023-0042'", "000002", "2023-12-31", "'2024-01-30'", "paid", "NULL", "NULL");
    // 20.00 at 21 % is 24.20 gross, so the payment of 30.00 leaves -5.80 in the export, and the
    // invoice is absent from the open items. It also separates the VAT answers with and without a
    // lower bound: standard net 290.00 against 270.00.
    line("default", "d9", 1, "1", "20.00", "standard");
    // Due 14 February, 122 days before today: 15 left in February, 31, 30 and 31 for the full
    // months, and 15 in June. That puts it first in the open items.
    doc("default", "d1", "invoice", "'2024-0001'", "000001", "2024-01-31", "'2024-02-14'", "partially_paid", "NULL",
        "NULL");
    line("default", "d1", 1, "2", "50.00", "standard");
    // A second rate on one document: 100.00 at 21 % gives 21.00 and 10.00 at 9 % gives 0.90, so
    // net 110.00, VAT 21.90 and gross 131.90. With 31.90 paid, exactly 100.00 stays open.
    line("default", "d1", 2, "1", "10.00", "reduced");
    // A text line between the priced ones; with quantity and price zero the totals stay those of
    // the two lines above.
    line("default", "d1", 3, "0", "0", "standard", "text");
    // Due yesterday, the smallest number of days that counts as overdue (1). The discount goes in
    // as the SQL literal '10', quotes included.
    doc("default", "d2", "invoice", "'2024-0002'", "000002", "2024-02-01", "'2024-06-14'", "sent", "'10'", "NULL");
    // With the 10 % discount this line counts as 180.00 in the VAT report, but the ICP answer
    // expects the full 200.00. The two figures differ on purpose, so do not bring one into line
    // with the other.
    line("default", "d2", 1, "1", "200.00", "reverse");
    // After the discount 90.00 at 21 % gives 18.90 VAT; with the 180.00 reverse-charged the
    // document comes to 270.00 net and 288.90 gross.
    line("default", "d2", 2, "1", "100.00", "standard");
    // The amount is stored as a positive 40.00. The VAT and revenue answers subtract it (March is
    // -48.40 gross), while the invoice export shows 48.40 with a plus. It is not an open item.
    doc("default", "d3", "credit_note", "'CN-2024-0001'", "000001", "2024-03-10", "NULL", "sent", "NULL", "NULL");
    line("default", "d3", 1, "1", "40.00", "standard");
    // The lower-case 'be' must come out as "BE" in the OSS report. The document still counts in
    // the ordinary VAT report too: its 100.00 is part of the 270.00 standard net of 2024.
    doc("default", "d4", "invoice", "'2024-0003'", "000003", "2024-06-03", "'2024-06-21'", "paid", "NULL", "'be'");
    line("default", "d4", 1, "1", "100.00", "standard");
    // The zero-rated line adds net but no VAT: 150.00 net, 21.00 VAT, 171.00 gross, which is the
    // OSS row less its gross.
    line("default", "d4", 2, "1", "50.00", "zero");
    // Cancelling does not take an invoice out of the figures: this one makes up the whole of May's
    // revenue (12.10) and is listed as open for 12.10. Due five days from today, it is also the
    // sole amount in the first liquidity week.
    doc("default", "d6", "invoice", "'2024-0005'", "000001", "2024-05-20", "'2024-06-20'", "cancelled", "NULL", "NULL");
    line("default", "d6", 1, "1", "10.00", "standard");
    // The missing number, passed as NULL without quotes, goes with the draft status. Its due date
    // is long past and its amount large, so a report that let drafts in would show it at once; it
    // may appear only as "drafts":1 in the summary.
    doc("default", "d7", "invoice", "NULL", "000001", "2024-06-01", "'2024-01-01'", "draft", "NULL", "NULL");
    line("default", "d7", 1, "1", "999.00", "standard");
    // A quote belongs in the invoice export, with 605.00 gross, and in none of the other expected
    // answers. June revenue is 213.10 without it.
    doc("default", "d8", "quote", "'OFF-2024-0001'", "000001", "2024-06-05", "NULL", "sent", "NULL", "NULL");
    line("default", "d8", 1, "1", "500.00", "standard");
    // Without a due date it has days_overdue null and stays out of the summary's overdue total,
    // 388.90. The liquidity forecast does put it under overdue: 100.00 + 288.90 + 30.00 = 418.90.
    doc("default", "d5", "invoice", "'2024-0004'", "000004", "2024-06-10", "NULL", "sent", "NULL", "NULL");
    line("default", "d5", 1, "1", "30.00", "exempt");
    // Issued on the same day as d5 but created after it, so it must come before d5 wherever the
    // newest goes first. Its due date is 42 days from today: the six weeks cover days 0 to 41, the
    // last one starting on 20 July, so it falls under "later".
    doc("default", "d10", "invoice", "'2024-0006'", "000002", "2024-06-10", "'2024-07-27'", "sent", "NULL", "NULL");
    line("default", "d10", 1, "2", "5.00", "standard");
    // The same document number and relation number as in "default", so the company must be part of
    // each lookup. Its VAT is 0.21.
    doc("acme", "a1", "invoice", "'2024-0001'", "000001", "2024-06-01", "NULL", "sent", "NULL", "NULL");
    line("acme", "a1", 1, "1", "1.00", "standard");
    doc("kapot", "k1", "invoice", "'2023-0001'", "000001", "2023-01-05", "NULL", "sent", "NULL", "NULL");
    // The row is written by SQL and "abc" is stored as text, so it fails only when a report totals
    // the document. Reports that cover January 2023 answer 400, while those whose period leaves it
    // out answer normally. That shows which reports skip a document before working out its total.
    line("kapot", "k1", 1, "abc", "1.00", "standard");
    // d4 is paid in two parts, 100 and 71.00, written with and without decimals; they add up to
    // 171.00 and leave "0.00" open. Documents without a payment show "0" as paid, so the two
    // spellings of zero are both expected.
    sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES "
        "('default', 'p1', 'd1', '31.90', '2024-03-01'), ('default', 'p2', 'd4', '100', '2024-06-04'), "
        "('default', 'p3', 'd4', '71.00', '2024-06-05'), ('default', 'p4', 'd9', '30.00', '2024-01-10')");
    // d5 keeps its relation_id after this, and the reports then show "000004" where the name would
    // be. It must run after the inserts above, which create the relation and its invoice. The
    // relation is also gone from the relation export.
    sql("DELETE FROM relations WHERE company_id = 'default' AND id = '000004'");
    // The summary must list the two of "default", the later created Winkel first and the inactive
    // one included, and leave out i3 of "acme".
    sql("INSERT INTO integrations (company_id, id, provider, name, active, last_sync_at, last_status, created_at) "
        "VALUES ('default', 'i1', 'mollie', 'Mollie', 1, '2024-06-14T10:00:00+00:00', 'ok', "
        "'2024-01-01T00:00:00+00:00'), ('default', 'i2', 'shopify', 'Winkel', 0, NULL, NULL, "
        "'2024-02-01T00:00:00+00:00'), ('acme', 'i3', 'stripe', 'Stripe', 1, NULL, NULL, '2024-01-01T00:00:00+00:00')");
  }

  // Inside this namespace "testing" means kestrune::api::testing, not googletest's namespace; that
  // one needs the leading "::", as in the base class of the fixture.
  void sql(const std::string& statement) const { testing::exec(server, statement); }
  // Documents are created a second apart in the order of these calls.
  void doc(const std::string& company, const std::string& id, const std::string& kind, const std::string& number,
           const std::string& relation, const std::string& issue, const std::string& due, const std::string& status,
           const std::string& discount, const std::string& oss) {
    // Raised before use, so d9 is stamped one second after midnight and d10, the tenth call, ten
    // seconds after. The counter runs on across companies. Moving a doc() call changes the listing
    // order, and with it the expected order of documents with equal issue dates.
    ++created_;
    // number, due, discount and oss are pasted in as SQL and so must arrive as a quoted literal or
    // as NULL; the other values get their quotes here. A value containing a single quote would
    // break the statement.
    sql("INSERT INTO invoices (company_id, id, kind, number, relation_id, issue_date, due_date, status, "
        "discount_pct, oss_country, created_at) VALUES ('" +
        company + "', '" + id + "', '" + kind + "', " + number + ", '" + relation + "', '" + issue + "', " + due +
        ", '" + status + "', " + discount + ", " + oss + ", datetime('2024-01-01', '+" + std::to_string(created_) +
        " seconds'))");
  }
  // The document is named by company and id together, as ids are given per company. Call it after
  // doc() for that document.
  void line(const std::string& company, const std::string& invoice, int nr, const std::string& quantity,
            const std::string& price, const std::string& vat, const std::string& type = "item") const {
    // Quantity and price are quoted like the other text, which keeps "50.00" as written and lets
    // "abc" be stored.
    sql("INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, quantity, unit_price, "
        "vat) VALUES ('" +
        company + "', '" + invoice + "', " + std::to_string(nr) + ", '" + type + "', 'Regel', '" + quantity + "', '" +
        price + "', '" + vat + "')");
  }

  // The result is empty when no answer came at all, so callers check it before they read the
  // status or the body. A refused query is still an answer, with status 400.
  httplib::Result get(const std::string& target) const {
    auto client = server.client();
    // The result holds the response itself, so it stays usable after the client made for this call
    // is gone.
    return client.Get(target);
  }

  // Compares a CSV download including its headers. It returns void because ASSERT_TRUE needs that.
  void expect_download(const std::string& target, const std::string& filename, const std::string& body) const {
    SCOPED_TRACE(target);
    const auto r = get(target);
    // A failure here leaves this helper, not the test: the downloads after it are still tried. The
    // trace above tells which target failed.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + filename + "\"");
    // Bytes are compared, not parsed rows, so quoting, line ends and row order count as well.
    EXPECT_EQ(r->body, body);
  }

  TestServer server;
  int created_ = 0;
};

// One request and the answer it must give; name appears in the failure message, so keep it
// distinct.
struct Case {
  const char* name;
  const char* target;
  int status;
  const char* answer;  // JSON, or the plain text of a refused query
};

// The VAT rows of 2024 in "default".
constexpr const char* kVat2024 =
    R"({"rows":[{"net":"30.00","treatment":"exempt","vat":"0"},{"net":"10.00","treatment":"reduced","vat":"0.90"},)"
    R"({"net":"180.00","treatment":"reverse","vat":"0"},{"net":"270.00","treatment":"standard","vat":"56.70"},)"
    R"({"net":"50.00","treatment":"zero","vat":"0"}]})";

// The amounts follow from the fixture and change with it. For 2024 the standard net is 100.00 +
// 90.00 - 40.00 + 100.00 + 10.00 + 10.00 = 270.00, with 56.70 VAT. Period bounds are compared as
// text: "2024-03-10" sorts after "2024-03", so to=2024-03 leaves March out and gives 20.00 +
// 100.00 + 90.00 = 210.00. An empty "to" sorts before any date and takes nothing, while an empty
// "from" lets all dates through.
const Case kCases[] = {
    // period selection
    {"vat of 2024, both boundary days", "/api/v1/reports/vat?from=2024-01-01&to=2024-12-31", 200, kVat2024},
    {"vat without bounds takes 2023 too", "/api/v1/reports/vat", 200,
     R"({"rows":[{"net":"30.00","treatment":"exempt","vat":"0"},{"net":"10.00","treatment":"reduced","vat":"0.90"},)"
     R"({"net":"180.00","treatment":"reverse","vat":"0"},{"net":"290.00","treatment":"standard","vat":"60.90"},)"
     R"({"net":"50.00","treatment":"zero","vat":"0"}]})"},
    {"to as a month ends before its first day", "/api/v1/reports/vat?to=2024-03", 200,
     R"({"rows":[{"net":"10.00","treatment":"reduced","vat":"0.90"},{"net":"180.00","treatment":"reverse","vat":"0"},)"
     R"({"net":"210.00","treatment":"standard","vat":"44.10"}]})"},
    {"from as a month takes the whole month", "/api/v1/reports/vat?from=2024-03&to=2024-03-31", 200,
     R"({"rows":[{"net":"-40.00","treatment":"standard","vat":"-8.40"}]})"},
    {"empty to takes nothing", "/api/v1/reports/vat?to=", 200, R"({"rows":[]})"},
    {"empty from is no bound", "/api/v1/reports/vat?from=&to=2024-01-31", 200,
     R"({"rows":[{"net":"10.00","treatment":"reduced","vat":"0.90"},{"net":"120.00","treatment":"standard","vat":"25.20"}]})"},
    {"from after to takes nothing", "/api/v1/reports/vat?from=2024-12-31&to=2024-01-01", 200, R"({"rows":[]})"},
    // Bounds that are no dates are not refused: compared as text, letters sort after digits.
    {"from of letters takes nothing", "/api/v1/reports/vat?from=gisteren", 200, R"({"rows":[]})"},
    {"to of letters is no bound", "/api/v1/reports/vat?from=2024-01-01&to=gisteren", 200, kVat2024},
    {"company with blanks around it", "/api/v1/reports/vat?company_id=%20acme%20", 200,
     R"({"rows":[{"net":"1.00","treatment":"standard","vat":"0.21"}]})"},
    {"unknown company", "/api/v1/reports/vat?company_id=niemand", 200, R"({"rows":[]})"},
    {"duplicate from", "/api/v1/reports/vat?from=2024-01-01&from=2024-02-01", 400,
     "Failed to deserialize query string: duplicate field `from`"},
    {"untotalled document in the period", "/api/v1/reports/vat?company_id=kapot", 400,
     R"({"error_key":"error.invoice.invalid_quantity"})"},
    {"untotalled document outside the period", "/api/v1/reports/vat?company_id=kapot&from=2024-01-01", 200,
     R"({"rows":[]})"},

    // ICP and OSS
    {"icp: reverse lines without the document discount", "/api/v1/reports/icp", 200,
     R"({"rows":[{"country":"DE","customer":"Müller GmbH","net":"200.00","vat_number":"DE123456789"}]})"},
    {"icp outside the period", "/api/v1/reports/icp?from=2024-03-01", 200, R"({"rows":[]})"},
    {"oss by upper-cased country", "/api/v1/reports/oss", 200,
     R"({"rows":[{"country":"BE","net":"150.00","vat":"21.00"}]})"},

    // revenue
    {"revenue of 2024", "/api/v1/reports/revenue?from=2024-01-01", 200,
     R"({"by_customer":[{"gross":"30.00","key":"000004","net":"30.00","vat":"0"},)"
     R"({"gross":"95.60","key":"Bakkerij Jansen","net":"80.00","vat":"15.60"},)"
     R"({"gross":"301.00","key":"Müller GmbH","net":"280.00","vat":"21.00"},)"
     R"({"gross":"171.00","key":"Zon, \"Strand\" BV","net":"150.00","vat":"21.00"}],)"
     R"("by_month":[{"gross":"131.90","key":"2024-01","net":"110.00","vat":"21.90"},)"
     R"({"gross":"288.90","key":"2024-02","net":"270.00","vat":"18.90"},)"
     R"({"gross":"-48.40","key":"2024-03","net":"-40.00","vat":"-8.40"},)"
     R"({"gross":"12.10","key":"2024-05","net":"10.00","vat":"2.10"},)"
     R"({"gross":"213.10","key":"2024-06","net":"190.00","vat":"23.10"}],)"
     R"("total":{"gross":"597.60","net":"540.00","vat":"57.60"}})"},
    {"revenue of nothing", "/api/v1/reports/revenue?company_id=niemand", 200,
     R"({"by_customer":[],"by_month":[],"total":{"gross":"0","net":"0","vat":"0"}})"},

    // open items: invoices only, most overdue first, the rest in listing order
    {"open items", "/api/v1/reports/open-items?from=2030-01-01", 200,
     R"({"items":[)"
     R"({"days_overdue":122,"due_date":"2024-02-14","gross":"131.90","id":"d1","issue_date":"2024-01-31",)"
     R"("number":"2024-0001","open":"100.00","paid":"31.90","relation":"Bakkerij Jansen"},)"
     R"({"days_overdue":1,"due_date":"2024-06-14","gross":"288.90","id":"d2","issue_date":"2024-02-01",)"
     R"("number":"2024-0002","open":"288.90","paid":"0","relation":"Müller GmbH"},)"
     R"({"days_overdue":null,"due_date":"2024-07-27","gross":"12.10","id":"d10","issue_date":"2024-06-10",)"
     R"("number":"2024-0006","open":"12.10","paid":"0","relation":"Müller GmbH"},)"
     R"({"days_overdue":null,"due_date":null,"gross":"30.00","id":"d5","issue_date":"2024-06-10",)"
     R"("number":"2024-0004","open":"30.00","paid":"0","relation":"000004"},)"
     R"({"days_overdue":null,"due_date":"2024-06-20","gross":"12.10","id":"d6","issue_date":"2024-05-20",)"
     R"("number":"2024-0005","open":"12.10","paid":"0","relation":"Bakkerij Jansen"}],)"
     R"("total_open":"443.10"})"},
    {"no open items", "/api/v1/reports/open-items?company_id=niemand", 200, R"({"items":[],"total_open":"0"})"},
    {"untotalled invoice breaks the open items", "/api/v1/reports/open-items?company_id=kapot", 400,
     R"({"error_key":"error.invoice.invalid_quantity"})"},

    // liquidity: due yesterday and undated-but-issued-earlier are overdue, due in 5 days week 0,
    // due in 42 days later
    {"liquidity", "/api/v1/dashboard/liquidity", 200,
     R"({"later":"12.10","overdue":"418.90","weeks":[{"amount":"12.10","start":"2024-06-15"},)"
     R"({"amount":"0","start":"2024-06-22"},{"amount":"0","start":"2024-06-29"},{"amount":"0","start":"2024-07-06"},)"
     R"({"amount":"0","start":"2024-07-13"},{"amount":"0","start":"2024-07-20"}]})"},

    // dashboard summary
    {"summary", "/api/v1/dashboard/summary", 200,
     R"({"drafts":1,"integrations":[{"last_status":null,"last_sync_at":null,"name":"Winkel","provider":"shopify"},)"
     R"({"last_status":"ok","last_sync_at":"2024-06-14T10:00:00+00:00","name":"Mollie","provider":"mollie"}],)"
     R"("open":{"count":5,"total":"443.10"},"overdue":{"count":2,"total":"388.90"},"recent":[)"
     R"({"gross":"12.10","id":"d10","issue_date":"2024-06-10","number":"2024-0006","relation":"Müller GmbH","status":"sent"},)"
     R"({"gross":"30.00","id":"d5","issue_date":"2024-06-10","number":"2024-0004","relation":"000004","status":"sent"},)"
     R"({"gross":"171.00","id":"d4","issue_date":"2024-06-03","number":"2024-0003","relation":"Zon, \"Strand\" BV","status":"paid"},)"
     R"({"gross":"12.10","id":"d6","issue_date":"2024-05-20","number":"2024-0005","relation":"Bakkerij Jansen","status":"cancelled"},)"
     R"({"gross":"288.90","id":"d2","issue_date":"2024-02-01","number":"2024-0002","relation":"Müller GmbH","status":"sent"},)"
     R"({"gross":"131.90","id":"d1","issue_date":"2024-01-31","number":"2024-0001","relation":"Bakkerij Jansen","status":"partially_paid"}],)"
     R"("revenue_month":"213.10","revenue_year":"597.60","top_open":[)"
     R"({"days_overdue":122,"number":"2024-0001","open":"100.00","relation":"Bakkerij Jansen"},)"
     R"({"days_overdue":1,"number":"2024-0002","open":"288.90","relation":"Müller GmbH"},)"
     R"({"days_overdue":null,"number":"2024-0006","open":"12.10","relation":"Müller GmbH"},)"
     R"({"days_overdue":null,"number":"2024-0004","open":"30.00","relation":"000004"},)"
     R"({"days_overdue":null,"number":"2024-0005","open":"12.10","relation":"Bakkerij Jansen"}],)"
     R"("vat":)"
     R"([{"net":"30.00","treatment":"exempt","vat":"0"},{"net":"10.00","treatment":"reduced","vat":"0.90"},)"
     R"({"net":"180.00","treatment":"reverse","vat":"0"},{"net":"270.00","treatment":"standard","vat":"56.70"},)"
     R"({"net":"50.00","treatment":"zero","vat":"0"}]})"},
    {"empty summary", "/api/v1/dashboard/summary?company_id=niemand", 200,
     R"({"drafts":0,"integrations":[],"open":{"count":0,"total":"0"},"overdue":{"count":0,"total":"0"},)"
     R"("recent":[],"revenue_month":"0","revenue_year":"0","top_open":[],"vat":[]})"},
    {"untotalled document breaks the summary", "/api/v1/dashboard/summary?company_id=kapot", 400,
     R"({"error_key":"error.invoice.invalid_quantity"})"},

    // revenue series
    {"months of the last year", "/api/v1/dashboard/revenue", 200,
     R"({"period":"month","points":[{"gross":"0","key":"2023-07"},{"gross":"0","key":"2023-08"},)"
     R"({"gross":"0","key":"2023-09"},{"gross":"0","key":"2023-10"},{"gross":"0","key":"2023-11"},)"
     R"({"gross":"24.20","key":"2023-12"},{"gross":"131.90","key":"2024-01"},{"gross":"288.90","key":"2024-02"},)"
     R"({"gross":"-48.40","key":"2024-03"},{"gross":"0","key":"2024-04"},{"gross":"12.10","key":"2024-05"},)"
     R"({"gross":"213.10","key":"2024-06"}]})"},
    {"weeks", "/api/v1/dashboard/revenue?period=week", 200,
     R"({"period":"week","points":[{"gross":"0","key":"2024-W13"},{"gross":"0","key":"2024-W14"},)"
     R"({"gross":"0","key":"2024-W15"},{"gross":"0","key":"2024-W16"},{"gross":"0","key":"2024-W17"},)"
     R"({"gross":"0","key":"2024-W18"},{"gross":"0","key":"2024-W19"},{"gross":"0","key":"2024-W20"},)"
     R"({"gross":"12.10","key":"2024-W21"},{"gross":"0","key":"2024-W22"},{"gross":"171.00","key":"2024-W23"},)"
     R"({"gross":"42.10","key":"2024-W24"}]})"},
    {"quarters", "/api/v1/dashboard/revenue?period=quarter", 200,
     R"({"period":"quarter","points":[{"gross":"0","key":"2022-Q3"},{"gross":"0","key":"2022-Q4"},)"
     R"({"gross":"0","key":"2023-Q1"},{"gross":"0","key":"2023-Q2"},{"gross":"0","key":"2023-Q3"},)"
     R"({"gross":"24.20","key":"2023-Q4"},{"gross":"372.40","key":"2024-Q1"},{"gross":"225.20","key":"2024-Q2"}]})"},
    {"years", "/api/v1/dashboard/revenue?period=year", 200,
     R"({"period":"year","points":[{"gross":"0","key":"2020"},{"gross":"0","key":"2021"},{"gross":"0","key":"2022"},)"
     R"({"gross":"24.20","key":"2023"},{"gross":"597.60","key":"2024"}]})"},
    {"period words are exact", "/api/v1/dashboard/revenue?company_id=niemand&period=Week", 200,
     R"({"period":"month","points":[{"gross":"0","key":"2023-07"},{"gross":"0","key":"2023-08"},)"
     R"({"gross":"0","key":"2023-09"},{"gross":"0","key":"2023-10"},{"gross":"0","key":"2023-11"},)"
     R"({"gross":"0","key":"2023-12"},{"gross":"0","key":"2024-01"},{"gross":"0","key":"2024-02"},)"
     R"({"gross":"0","key":"2024-03"},{"gross":"0","key":"2024-04"},{"gross":"0","key":"2024-05"},)"
     R"({"gross":"0","key":"2024-06"}]})"},
    {"untotalled document inside the window", "/api/v1/dashboard/revenue?company_id=kapot&period=year", 400,
     R"({"error_key":"error.invoice.invalid_quantity"})"},

    // top customers
    {"top customers of the month", "/api/v1/dashboard/top-customers", 200,
     R"({"items":[{"name":"Zon, \"Strand\" BV","total":"171.00"},{"name":"000004","total":"30.00"},)"
     R"({"name":"Müller GmbH","total":"12.10"}],"period":"month"})"},
    {"week is no top period; limit 0 gives 1", "/api/v1/dashboard/top-customers?period=week&limit=0", 200,
     R"({"items":[{"name":"Zon, \"Strand\" BV","total":"171.00"}],"period":"month"})"},
    {"year with a limit beyond 50", "/api/v1/dashboard/top-customers?period=year&limit=1000", 200,
     R"({"items":[{"name":"Müller GmbH","total":"301.00"},{"name":"Zon, \"Strand\" BV","total":"171.00"},)"
     R"({"name":"Bakkerij Jansen","total":"95.60"},{"name":"000004","total":"30.00"}],"period":"year"})"},
    {"negative limit", "/api/v1/dashboard/top-customers?limit=-1", 400,
     "Failed to deserialize query string: invalid digit found in string"},
    {"untotalled document of another year is never totalled", "/api/v1/dashboard/top-customers?company_id=kapot", 200,
     R"({"items":[],"period":"month"})"},
};

// The cases share one fixture. They are plain GETs on fixed data, so their order does not matter
// and a new case can go anywhere in the table.
TEST_F(ReportsTest, EveryRouteAnswersTheFixtureYear) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = get(c.target);
    // Stops the whole test when a request gets no answer; a wrong status or body only marks its
    // case, and the loop goes on.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (r->get_header_value("Content-Type") == "application/json") {
      // Parsing both sides makes key order and spacing irrelevant. The order of arrays still
      // counts, and amounts are strings, so "0" and "0.00" differ.
      EXPECT_EQ(json::parse(r->body), json::parse(c.answer)) << r->body;
    } else {
      // rfind from position 0 finds the text only at the very start, so this is a prefix test: the
      // body may go on after the expected words. An answer without the exact JSON content type
      // also ends up here and is then compared as text.
      EXPECT_EQ(r->body.rfind(c.answer, 0), 0u) << r->body;
    }
  }
}

// Unlike the JSON cases, the text itself is compared, so the line order, the quoting and the
// spelling of each amount are fixed here.
TEST_F(ReportsTest, InvoiceExportIsByteExact) {
  // By issue date, equal dates newest first; drafts left out, quotes and credit notes kept
  // with their own signs; overpaid gives a negative open amount, paid in full "0.00".
  const std::string expected =
      "nummer,soort,datum,vervaldatum,relatie,status,netto,btw,bruto,betaald,openstaand\n"
      "2023-0042,invoice,2023-12-31,2024-01-30,M\u00fcller GmbH,paid,20.00,4.20,24.20,30.00,-5.80\n"
      "2024-0001,invoice,2024-01-31,2024-02-14,Bakkerij Jansen,partially_paid,110.00,21.90,131.90,31.90,100.00\n"
      "2024-0002,invoice,2024-02-01,2024-06-14,M\u00fcller GmbH,sent,270.00,18.90,288.90,0,288.90\n"
      "CN-2024-0001,credit_note,2024-03-10,,Bakkerij Jansen,sent,40.00,8.40,48.40,0,48.40\n"
      "2024-0005,invoice,2024-05-20,2024-06-20,Bakkerij Jansen,cancelled,10.00,2.10,12.10,0,12.10\n"
      "2024-0003,invoice,2024-06-03,2024-06-21,\"Zon, \"\"Strand\"\" BV\",paid,150.00,21.00,171.00,171.00,0.00\n"
      "OFF-2024-0001,quote,2024-06-05,,Bakkerij Jansen,sent,500.00,105.00,605.00,0,605.00\n"
      "2024-0006,invoice,2024-06-10,2024-07-27,M\u00fcller GmbH,sent,10.00,2.10,12.10,0,12.10\n"
      "2024-0004,invoice,2024-06-10,,000004,sent,30.00,0,30.00,0,30.00\n";
  expect_download("/api/v1/export/invoices.csv", "facturen.csv", expected);
  // The export takes no period: with these two days, on which no numbered document was issued, the
  // full list must still come back.
  expect_download("/api/v1/export/invoices.csv?from=2024-06-01&to=2024-06-02", "facturen.csv", expected);
  // A company without documents gives the header line alone, not an empty body or an error.
  expect_download("/api/v1/export/invoices.csv?company_id=niemand", "facturen.csv",
                  "nummer,soort,datum,vervaldatum,relatie,status,netto,btw,bruto,betaald,openstaand\n");
  // The export totals each numbered document, so one quantity that is no number turns the whole
  // download into a 400 with a JSON error instead of a CSV with rows missing.
  const auto broken = get("/api/v1/export/invoices.csv?company_id=kapot");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_EQ(json::parse(broken->body), json::parse(R"({"error_key":"error.invoice.invalid_quantity"})"));
}

// The fields are written as stored: the blanks around "de" and the blank tax number survive,
// unlike in the ICP report. The deleted relation 000004 has no line.
TEST_F(ReportsTest, RelationExportIsByteExact) {
  // By name in byte order; a comma or quote or line feed quotes the field, a carriage return
  // alone does not; missing optional fields stay empty.
  const std::string expected =
      "nummer,naam,contact,email,telefoon,kvk,btw,adres,postcode,plaats,land,iban,segment\n"
      "000001,Bakkerij Jansen,Piet,piet@jansen.nl,010-1234567,12345678,NL001234567B01,Dorpsstraat 1,1234 AB,Gouda,NL,"
      "NL91ABNA0417164300,zakelijk\n"
      "000002,M\u00fcller GmbH,,,,,DE123456789,Hauptstr. 5,10115,Berlin, de ,,zakelijk\n"
      "000003,\"Zon, \"\"Strand\"\" BV\",\"Regel 1\nRegel 2\",,,,  ,Kade 2,2511 AA,Den\rHaag,NL,,particulier\n";
  // The date is far before the fixture's year and must have no effect, as relations are not
  // selected by period.
  expect_download("/api/v1/export/relations.csv?to=2000-01-01", "relaties.csv", expected);
  // Here too an unknown company is answered with status 200 and just the header line.
  expect_download("/api/v1/export/relations.csv?company_id=niemand", "relaties.csv",
                  "nummer,naam,contact,email,telefoon,kvk,btw,adres,postcode,plaats,land,iban,segment\n");
}

}  // namespace
}  // namespace kestrune::api::testing::reports
