/*
 * Runs the reports and the chart bucket helpers on small in-memory documents and compares the
 * amounts as text. Text makes the number of decimals part of the check, so 0 and 0.00 count as
 * different. The helpers at the top build dates and one-line documents, and a test then overwrites
 * the relation or due date where its case needs it. Where a function needs a reference day, the
 * test passes it in.
 */
#include "domain/reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace kestrune::domain {
namespace {

using namespace std::chrono;

// The parse result is dereferenced without a check, so callers must pass text that parses as a
// date.
Date date(const char* text) { return *core::parse_date(text); }

// Documents built here share relation 000001 unless a test changes it, so they add up under one
// customer. Quantity and price stay text, which lets a case choose its decimals.
Invoice invoice(const char* number, const char* issue, const char* quantity, const char* price,
                VatTreatment vat = VatTreatment::standard, DocKind kind = DocKind::invoice) {
  Invoice document;
  document.id = number;
  document.kind = kind;
  document.number = number;
  document.relation_id = "000001";
  document.issue_date = date(issue);
  InvoiceLine line;
  line.line_nr = 1;
  line.quantity = quantity;
  line.unit_price = price;
  line.vat = vat;
  document.lines.push_back(line);
  return document;
}

// Each case is walked in list order, as the reports take the documents.
TEST(Reports, SumsCarryTheDecimalsOfTheirNonZeroTermsInAnyOrder) {
  // The price is positive although the document lowers the sums; the kind alone turns 100.00 into
  // -100.00.
  const auto credit_note = [](const char* price) {
    return invoice("CN-1", "2024-01-02", "1", price, VatTreatment::standard, DocKind::credit_note);
  };
  // In cancelled_then_five, 100.00 - 100.00 + 5 gives 5.00: the last term has no decimals, but the
  // non-zero terms before it had two. Zero terms lend none, so zeros_alone prints 0 although one
  // price is 10.00, because its quantity is 0.
  const struct {
    const char* name;
    std::vector<Invoice> documents;
    const char* net;
    const char* vat;
  } cases[] = {
      {"cancelled_then_a_zero",
       {invoice("1", "2024-01-01", "1", "100.00"), credit_note("100.00"), invoice("3", "2024-01-03", "1", "0")},
       "0.00",
       "0.00"},
      {"cancelled_then_five",
       {invoice("1", "2024-01-01", "1", "100.00"), credit_note("100.00"), invoice("3", "2024-01-03", "1", "5")},
       "5.00",
       "1.05"},
      {"five_then_cancelled",
       {invoice("3", "2024-01-03", "1", "5"), invoice("1", "2024-01-01", "1", "100.00"), credit_note("100.00")},
       "5.00",
       "1.05"},
      {"a_zero_then_an_amount",
       {invoice("1", "2024-01-01", "1", "0"), invoice("2", "2024-01-02", "1", "12.10")},
       "12.10",
       "2.54"},
      {"zeros_alone", {invoice("1", "2024-01-01", "1", "0"), invoice("2", "2024-01-02", "0", "10.00")}, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vat = vat_report(c.documents, {});
    ASSERT_EQ(vat.size(), 1u);
    EXPECT_EQ(vat[0].net.to_string(), c.net);
    EXPECT_EQ(vat[0].vat.to_string(), c.vat);
    const RevenueReport revenue = revenue_report(c.documents, {}, {});
    EXPECT_EQ(revenue.total.net.to_string(), c.net);
    EXPECT_EQ(revenue.total.vat.to_string(), c.vat);
  }
}

TEST(Reports, IcpCountries) {
  // The code is trimmed and its case ignored, but must then match whole: DEU fails although it
  // starts with DE. Greece counts as GR, not as EL.
  const struct {
    const char* country;
    bool listed;
  } cases[] = {{"DE", true},  {" de ", true}, {"GR", true},  {"SK", true}, {"NL", false}, {" nl", false},
               {"EL", false}, {"XI", false},  {"MC", false}, {"", false},  {"DEU", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    EXPECT_EQ(is_icp_country(c.country), c.listed);
  }
}

TEST(Reports, IcpGroupsByVatNumberAndDropsZeroGroups) {
  const auto relation = [](const char* id, const char* name, const char* tax_ident, const char* country) {
    Relation r;
    r.id = id;
    r.name = name;
    r.tax_ident = tax_ident;
    r.country = country;
    return r;
  };
  // Relations 1 and 2 hold one number typed differently: without blanks and dot, and in capitals,
  // " be 0.123 " is BE0123. Their countries differ, which shows whose country the merged row
  // takes.
  const std::vector<Relation> relations = {relation("1", "Eerste", "BE0123", "be"),
                                           relation("2", "Tweede", " be 0.123 ", "FR"),
                                           relation("3", "Derde", "AT999", "AT")};
  auto newest = invoice("3", "2024-01-03", "1", "10.00", VatTreatment::reverse);
  newest.relation_id = "2";
  auto older = invoice("2", "2024-01-02", "1", "5.00", VatTreatment::reverse);
  older.relation_id = "1";
  auto credited = invoice("1", "2024-01-01", "1", "7.00", VatTreatment::reverse);
  credited.relation_id = "3";
  // Takes 7.00 off the 7.00 invoiced to the same relation, so AT999 ends at zero and must not get
  // a row.
  auto credit = invoice("CN-1", "2024-01-01", "1", "7.00", VatTreatment::reverse, DocKind::credit_note);
  credit.relation_id = "3";
  const auto rows = icp_report({newest, older, credited, credit}, icp_relations(relations), {});
  ASSERT_EQ(rows.size(), 1u);
  // One number however it was typed; country and customer of the document met first, the newest.
  EXPECT_EQ(rows[0].vat_number, "BE0123");
  EXPECT_EQ(rows[0].country, "FR");
  EXPECT_EQ(rows[0].customer, "Tweede");
  EXPECT_EQ(rows[0].net.to_string(), "15.00");
}

TEST(Reports, LiquidityBucketEdges) {
  const Date today = date("2024-06-15");
  const struct {
    // Days from today to the due date. The week is offset / 7: 6 is still week 0, 7 opens week 1,
    // 41 closes week 5 and 42 goes to later. Due today is not overdue.
    int offset;
    int bucket;  // -1 overdue, 0..5 week, 6 later
  } cases[] = {{-1, -1}, {0, 0}, {6, 0}, {7, 1}, {13, 1}, {14, 2}, {41, 5}, {42, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto document = invoice("1", "2024-01-01", "1", "10.00", VatTreatment::zero);
    document.due_date = Date(sys_days(today) + days(c.offset));
    const auto forecast = liquidity_forecast(
        {document}, [](const Invoice&) { return core::Decimal(); }, today);
    EXPECT_EQ(forecast.overdue.to_string(), c.bucket == -1 ? "10.00" : "0");
    EXPECT_EQ(forecast.later.to_string(), c.bucket == 6 ? "10.00" : "0");
    // Going through the six weeks, besides overdue and later, also catches an amount that lands in
    // two buckets.
    for (int week = 0; week < 6; ++week) {
      EXPECT_EQ(forecast.weeks[std::size_t(week)].amount.to_string(), c.bucket == week ? "10.00" : "0") << week;
    }
  }
}

TEST(Reports, BucketLabels) {
  // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 has its Thursday on
  // 2025-01-02, hence 2025-W01, while Sunday 2021-01-03 looks back to Thursday 2020-12-31 and gets
  // 2020-W53.
  const struct {
    const char* day;
    ChartPeriod period;
    const char* label;
  } cases[] = {
      // ISO weeks around New Year
      {"2024-12-30", ChartPeriod::week, "2025-W01"},
      {"2024-12-29", ChartPeriod::week, "2024-W52"},
      {"2021-01-03", ChartPeriod::week, "2020-W53"},
      {"2026-12-31", ChartPeriod::week, "2026-W53"},
      {"2027-01-03", ChartPeriod::week, "2026-W53"},
      {"2027-01-04", ChartPeriod::week, "2027-W01"},
      {"2024-06-15", ChartPeriod::week, "2024-W24"},
      // calendar buckets
      {"2024-03-31", ChartPeriod::quarter, "2024-Q1"},
      {"2024-04-01", ChartPeriod::quarter, "2024-Q2"},
      {"2024-12-31", ChartPeriod::quarter, "2024-Q4"},
      {"2024-02-29", ChartPeriod::month, "2024-02"},
      {"0999-05-01", ChartPeriod::year, "0999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(bucket_key(date(c.day), c.period), c.label);
  }
}

TEST(Reports, BucketWindows) {
  // A window ends with the bucket of today and reaches back size - 1 steps: twelve months ending
  // at 2024-02 start at 2023-03. The 2024-01-31 case guards against stepping back with the day
  // kept, as some months have no 31st.
  const struct {
    const char* today;
    ChartPeriod period;
    std::size_t size;
    const char* first;
    const char* last;
  } cases[] = {
      {"2021-01-03", ChartPeriod::week, 12, "2020-W42", "2020-W53"},
      {"2025-01-01", ChartPeriod::week, 12, "2024-W42", "2025-W01"},
      {"2024-02-10", ChartPeriod::month, 12, "2023-03", "2024-02"},
      {"2024-01-31", ChartPeriod::month, 12, "2023-02", "2024-01"},
      {"2024-02-10", ChartPeriod::quarter, 8, "2022-Q2", "2024-Q1"},
      {"2024-12-31", ChartPeriod::quarter, 8, "2023-Q1", "2024-Q4"},
      {"2024-02-10", ChartPeriod::year, 5, "2020", "2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.today) + " " + std::string(period_word(c.period)));
    const auto labels = dashboard_buckets(date(c.today), c.period);
    ASSERT_EQ(labels.size(), c.size);
    EXPECT_EQ(labels.front(), c.first);
    EXPECT_EQ(labels.back(), c.last);
    // Distinct labels show that no bucket is repeated, and zero padding makes text order the order
    // of time.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), c.size);
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  }
}

TEST(Reports, ChartPeriodsAndLimits) {
  // Words match exactly; a missing, empty or differently cased one falls back to month. top_period
  // also turns week into month.
  EXPECT_EQ(series_period(std::nullopt), ChartPeriod::month);
  EXPECT_EQ(series_period("week"), ChartPeriod::week);
  EXPECT_EQ(series_period("Week"), ChartPeriod::month);
  EXPECT_EQ(series_period(""), ChartPeriod::month);
  EXPECT_EQ(top_period("week"), ChartPeriod::month);
  EXPECT_EQ(top_period("quarter"), ChartPeriod::quarter);
  // A missing limit means 8; given ones are held between 1 and 50, so 0 becomes 1.
  const struct {
    std::optional<std::uint64_t> limit;
    std::size_t used;
  } limits[] = {{std::nullopt, 8}, {0, 1}, {1, 1}, {50, 50}, {51, 50}, {UINT64_MAX, 50}};
  for (const auto& c : limits) EXPECT_EQ(top_limit(c.limit), c.used);
}

TEST(Reports, TopCustomersOfTheQuarterLeaveOutZeroAndNegativeTotals) {
  const Date today = date("2024-05-15");
  // Dated after today yet counted, because the quarter runs to its end, 2024-06-30. The next
  // document, of 2024-03-31, misses its start by one day.
  auto later_in_quarter = invoice("1", "2024-06-20", "1", "10.00", VatTreatment::zero);
  auto other_quarter = invoice("2", "2024-03-31", "1", "99.00", VatTreatment::zero);
  auto evened = invoice("3", "2024-04-01", "1", "5.00", VatTreatment::zero);
  evened.relation_id = "000002";
  auto evening = invoice("CN-1", "2024-04-02", "1", "5.00", VatTreatment::zero, DocKind::credit_note);
  evening.relation_id = "000002";
  const auto items = top_customers({later_in_quarter, other_quarter, evened, evening}, {{"000001", "Een"}},
                                   ChartPeriod::quarter, 8, today);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Een");
  EXPECT_EQ(items[0].total.to_string(), "10.00");
  // By month, the same June invoice falls outside May and nothing is left.
  EXPECT_TRUE(top_customers({later_in_quarter}, {}, ChartPeriod::month, 8, today).empty());
}

}  // namespace
}  // namespace kestrune::domain
