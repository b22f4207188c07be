// The reports read their documents one at a time and the open items go out in chunks once
// long; their bytes must be those of the reports worked out over the whole list of documents
// (storage::list_invoices) and written as one JSON value.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"
#include "core/json_writer.hpp"
#include "domain/records/reports.hpp"
#include "domain/reports.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::api::testing {
namespace {

using namespace std::chrono;

const year_month_day kToday{year{2024}, June, day{15}};

struct Got {
  bool chunked = false;
  std::string body;
};

Got get_body(const TestServer& server, const std::string& target) {
  const std::string answer = server.raw_get(target);
  EXPECT_EQ(raw_status(answer), 200) << answer.substr(0, 300);
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  const std::string head = answer.substr(0, end + 2);
  Got got;
  got.chunked = head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos;
  if (got.chunked) {
    bool complete = false;
    got.body = dechunk(answer.substr(end + 4), &complete);
    EXPECT_TRUE(complete) << target;
  } else {
    got.body = answer.substr(end + 4);
  }
  return got;
}

// Documents with what reports trip over: credit notes, every VAT treatment, reverse charge to
// another EU state, OSS, prices with VAT included, discounts that round, drafts, quotes,
// partial, split and excess payments, a relation deleted after invoicing, names that JSON must
// escape, lines stored out of order, equal due and issue dates, and many documents created in
// the same second (ties of the list order). An invoice and a credit note of the same amount
// come first in the list, so that a sum passes through zero.
class ReportStreamTest : public ::testing::Test {
 protected:
  static constexpr int kDocuments = 9'000;

  ReportStreamTest()
      : server(build_router(),
               ServerOptions{.single_user = true, .clock = std::make_shared<core::FixedClock>(kToday)}) {
    exec(server,
         "INSERT INTO relations (company_id, id, name, tax_ident, country) VALUES "
         "('default', 'r1', 'Bakkerij Jansen', NULL, 'NL'), ('default', 'r2', 'M\u00fcller GmbH', 'DE123456789', ' de "
         "'), "
         "('default', 'r3', 'Zon, \"Strand\"\\ BV\t', '  ', 'NL'), ('default', 'r4', 'Weg BV', NULL, 'NL')");
    using domain::VatTreatment;
    static const VatTreatment kVat[] = {VatTreatment::standard, VatTreatment::reduced, VatTreatment::zero,
                                        VatTreatment::exempt, VatTreatment::reverse};
    static const char* const kRelations[] = {"r1", "r2", "r3", "r4"};
    server.write([](storage::Tx& tx) {
      for (int i = 0; i < kDocuments; ++i) {
        domain::Invoice d;
        d.company_id = "default";
        d.id = "d" + std::to_string((i * 7919) % kDocuments);  // ids not in creation order
        d.relation_id = kRelations[i % 4];
        d.kind = i % 10 == 9   ? domain::DocKind::credit_note
                 : i % 17 == 3 ? domain::DocKind::quote
                               : domain::DocKind::invoice;
        if (i % 23 != 5) d.number = "N-" + std::to_string(i);
        d.status = d.number ? domain::InvoiceStatus::sent : domain::InvoiceStatus::draft;
        d.issue_date = year_month_day(sys_days(kToday) - days(i % 500));
        if (i % 3 != 0) d.due_date = year_month_day(sys_days(d.issue_date) + days(14 + i % 40));
        if (i % 4 == 1) d.discount_pct = i % 8 == 1 ? "2.5" : "10";
        if (i % 11 == 4) d.oss_country = " be ";
        d.prices_include_vat = i % 6 == 2;
        for (int nr = 3; nr >= 1; --nr) {
          domain::InvoiceLine line;
          line.line_nr = nr;
          line.description = "Regel";
          line.quantity = nr == 2 ? "0.333" : std::to_string(1 + i % 4);
          line.unit_price = i < 2 ? "100.00" : std::to_string(1 + i % 97) + "." + std::to_string(10 + nr * 29);
          line.vat = kVat[(i + nr) % 5];
          if (nr == 3 && i % 5 == 2) line.line_type = domain::LineType::text;
          if (nr == 1 && i % 7 == 3) line.discount_pct = "12.5";
          d.lines.push_back(line);
        }
        if (i < 2) {  // the first two cancel out: the same lines, an invoice and a credit note
          d.kind = i == 0 ? domain::DocKind::invoice : domain::DocKind::credit_note;
          d.relation_id = "r1";
          d.discount_pct.reset();
          d.oss_country.reset();
          d.prices_include_vat = false;
          for (auto& line : d.lines) {
            line.line_type = domain::LineType::item;
            line.quantity = "1";
            line.unit_price = "100.00";
            line.vat = domain::VatTreatment::standard;
            line.discount_pct.reset();
          }
        }
        storage::insert_invoice(tx, d);
      }
    });
    // Creation times in seconds with many documents to a second; the last created is listed first.
    exec(server, "UPDATE invoices SET created_at = datetime('2024-01-01', '+' || ((" + std::to_string(kDocuments) +
                     " - rowid) / 37) || ' seconds')");
    exec(server,
         "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) "
         "SELECT company_id, 'p' || id, id, CASE WHEN rowid % 3 = 0 THEN '10.00' WHEN rowid % 7 = 0 THEN '100000' "
         "ELSE '0.05' END, '2024-03-01' FROM invoices WHERE rowid % 3 = 0 OR rowid % 7 = 0 OR rowid % 13 = 0");
    exec(server,
         "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) "
         "SELECT company_id, 'q' || id, id, '2.50', '2024-04-01' FROM invoices WHERE rowid % 6 = 0");
    exec(server, "DELETE FROM relations WHERE company_id = 'default' AND id = 'r4'");
  }

  // The old way: every document of the company in one vector.
  struct Whole {
    std::vector<domain::Invoice> documents;
    std::vector<domain::Relation> relations;
    domain::RelationNames names;
    domain::PaidLookup paid_of;
  };
  Whole whole() const {
    auto tx = server.pool().read();
    Whole w;
    w.documents = storage::list_invoices(tx, "default", std::nullopt, std::nullopt);
    w.relations = storage::list_relations(tx, "default", std::nullopt);
    w.names = domain::relation_names(w.relations);
    auto sums = std::make_shared<storage::PaymentSums>(storage::sum_payments_by_document(tx, "default"));
    w.paid_of = [sums](const domain::Invoice& d) { return sums->paid_of(d.id); };
    return w;
  }

  TestServer server;
};

TEST_F(ReportStreamTest, OpenItemsAreTheBytesOfTheWholeReportAndGoOutInChunks) {
  const auto w = whole();
  ASSERT_EQ(w.documents.size(), static_cast<std::size_t>(kDocuments));
  const auto report = domain::open_items_report(w.documents, w.names, w.paid_of, kToday);
  ASSERT_GT(report.items.size(), 5'000u);
  const std::string expected = core::json_text(domain::serialize_open_items(report));
  ASSERT_GT(expected.size(), 1024u * 1024u);

  const auto got = get_body(server, "/api/v1/reports/open-items");
  EXPECT_TRUE(got.chunked);
  EXPECT_EQ(got.body.size(), expected.size());
  EXPECT_TRUE(got.body == expected);

  // A short report is one answer with its length.
  const auto few = get_body(server, "/api/v1/reports/open-items?company_id=niemand");
  EXPECT_FALSE(few.chunked);
  EXPECT_EQ(few.body, R"({"items":[],"total_open":"0"})");
}

TEST_F(ReportStreamTest, EveryOtherReportIsTheBytesOfTheWholeReport) {
  const auto w = whole();
  const domain::Period first_quarter{"2024-01-01", "2024-03-31"};
  const auto month = domain::ChartPeriod::month;
  const auto year = domain::ChartPeriod::year;
  struct Case {
    const char* target;
    std::string expected;
  } cases[] = {
      {"/api/v1/reports/vat", core::json_text(domain::serialize_vat_rows(domain::vat_report(w.documents, {})))},
      {"/api/v1/reports/vat?from=2024-01-01&to=2024-03-31",
       core::json_text(domain::serialize_vat_rows(domain::vat_report(w.documents, first_quarter)))},
      {"/api/v1/reports/icp", core::json_text(domain::serialize_icp_rows(
                                  domain::icp_report(w.documents, domain::icp_relations(w.relations), {})))},
      {"/api/v1/reports/oss?from=2024-01-01&to=2024-03-31",
       core::json_text(domain::serialize_oss_rows(domain::oss_report(w.documents, first_quarter)))},
      {"/api/v1/reports/revenue",
       core::json_text(domain::serialize_revenue_report(domain::revenue_report(w.documents, w.names, {})))},
      {"/api/v1/dashboard/revenue",
       core::json_text(domain::serialize_revenue_series(month, domain::revenue_series(w.documents, month, kToday)))},
      {"/api/v1/dashboard/top-customers?period=year&limit=3",
       core::json_text(
           domain::serialize_top_customers(year, domain::top_customers(w.documents, w.names, year, 3, kToday)))},
      {"/api/v1/dashboard/liquidity",
       core::json_text(domain::serialize_liquidity(domain::liquidity_forecast(w.documents, w.paid_of, kToday)))},
      {"/api/v1/dashboard/summary", core::json_text(domain::serialize_dashboard_summary(
                                        domain::dashboard_summary(w.documents, w.names, w.paid_of, {}, kToday)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(get_body(server, c.target).body, c.expected);
  }
}

// The dashboard keeps only six of each list as it goes; they must be the first six of the
// whole list sorted stably (most days overdue first; latest issue date first).
TEST_F(ReportStreamTest, DashboardListsAreTheFirstSixOfTheWholeSortedLists) {
  const auto w = whole();
  const auto summary = domain::dashboard_summary(w.documents, w.names, w.paid_of, {}, kToday);
  const auto open = domain::open_items_report(w.documents, w.names, w.paid_of, kToday);
  ASSERT_EQ(summary.top_open.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(summary.top_open[i].number, open.items[i].number);
    EXPECT_EQ(summary.top_open[i].days_overdue, open.items[i].days_overdue);
  }

  std::vector<const domain::Invoice*> invoices;
  for (const auto& d : w.documents) {
    if (d.number && d.kind == domain::DocKind::invoice) invoices.push_back(&d);
  }
  std::stable_sort(invoices.begin(), invoices.end(),
                   [](const domain::Invoice* a, const domain::Invoice* b) { return a->issue_date > b->issue_date; });
  ASSERT_EQ(summary.recent.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(summary.recent[i].id, invoices[i]->id);
}

}  // namespace
}  // namespace kestrune::api::testing
