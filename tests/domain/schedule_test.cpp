/*
 * Checks how a recurring template moves to its next date and how it becomes an invoice.
 * advance_next_run steps from the stored next_run, writes the new date back and returns it, so
 * repeated calls walk through the schedule. Dates are compared as text, which makes a failure
 * readable. Steps or payment terms that lead past year 9999 must throw.
 */
#include "domain/schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/api_error.hpp"

namespace kestrune::domain {
namespace {

using namespace std::chrono;

// Builds the date without checking it, so a day such as February 30 would pass through as an
// invalid value.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return {year{y}, month{m}, day{d}}; }

std::string text(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

struct RunCase {
  const char* name;
  Frequency frequency;
  year_month_day start;
  // The result of one call is the starting point of the next, so the order matters.
  std::vector<const char*> runs;  // successive next_run values
};

TEST(AdvanceNextRun, StepsFromTheStoredDate) {
  using enum Frequency;
  const RunCase cases[] = {
      {"monthly_clamped_day_stays_short", monthly, ymd(2025, 1, 31), {"2025-02-28", "2025-03-28", "2025-04-28"}},
      {"monthly_leap_february", monthly, ymd(2024, 1, 31), {"2024-02-29", "2024-03-29"}},
      {"monthly_over_year_end", monthly, ymd(2025, 12, 15), {"2026-01-15"}},
      {"monthly_30_into_31", monthly, ymd(2025, 4, 30), {"2025-05-30"}},
      {"quarterly_into_february", quarterly, ymd(2025, 11, 30), {"2026-02-28"}},
      {"quarterly_into_30_day_month", quarterly, ymd(2025, 8, 31), {"2025-11-30"}},
      {"yearly_from_leap_day", yearly, ymd(2024, 2, 29), {"2025-02-28", "2026-02-28"}},
      {"yearly_plain", yearly, ymd(2025, 6, 30), {"2026-06-30"}},
      {"weekly_over_year_end", weekly, ymd(2025, 12, 29), {"2026-01-05"}},
      {"weekly_over_leap_day", weekly, ymd(2024, 2, 26), {"2024-03-04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecurringTemplate t;
    t.frequency = c.frequency;
    // Lies far from next_run, so a step taken from the start date would show at once. It also
    // means a clamped day is not restored: January 31 gives February 28, then March 28.
    t.start_date = ymd(2000, 1, 1);
    t.next_run = c.start;
    for (const char* expected : c.runs) {
      EXPECT_EQ(text(advance_next_run(t)), expected);
      EXPECT_EQ(text(t.next_run), expected);
    }
    EXPECT_EQ(t.start_date, ymd(2000, 1, 1));
  }
}

TEST(AddMonthsClamped, CountsMonthsAcrossYears) {
  // Negative counts go back over the year boundary too: 13 months before January 2025 is December
  // 2023. The day is cut to the length of the target month.
  EXPECT_EQ(text(add_months_clamped(ymd(2024, 2, 29), 12)), "2025-02-28");
  EXPECT_EQ(text(add_months_clamped(ymd(2023, 12, 31), 2)), "2024-02-29");
  EXPECT_EQ(text(add_months_clamped(ymd(2025, 3, 31), -1)), "2025-02-28");
  EXPECT_EQ(text(add_months_clamped(ymd(2025, 1, 15), -13)), "2023-12-15");
  EXPECT_EQ(text(add_months_clamped(ymd(2100, 1, 31), 1)), "2100-02-28");  // not a leap year
  EXPECT_EQ(text(add_months_clamped(ymd(2000, 1, 31), 1)), "2000-02-29");  // a leap year
}

TEST(AdvanceNextRun, RefusesDatesBeyondTheStoredForm) {
  RecurringTemplate t;
  t.frequency = Frequency::yearly;
  t.next_run = ymd(9999, 6, 1);
  EXPECT_THROW(advance_next_run(t), core::ApiError);
  // The refusal must come before the new date is stored, so a failed step leaves the template as
  // it was.
  EXPECT_EQ(t.next_run, ymd(9999, 6, 1));
  t.frequency = Frequency::weekly;
  // Seven days on would be 10000-01-06, so the limit holds for day steps as well as for month
  // steps.
  t.next_run = ymd(9999, 12, 30);
  EXPECT_THROW(advance_next_run(t), core::ApiError);
}

TEST(RecurringInvoice, ADraftIssuedTodayAndDueAfterTheTerm) {
  RecurringTemplate t;
  t.company_id = "acme";
  t.id = "0001";
  t.relation_id = "000001";
  t.title = "Hosting";
  t.currency = "USD";
  t.prices_include_vat = true;
  t.reference = "REF";
  t.notes = "Maandelijks";
  InvoiceLine line;
  line.line_nr = 3;
  line.description = "Hosting";
  line.quantity = "1";
  line.unit_price = "not a number";  // lines pass unchanged; the draft's validation judges them
  t.lines = {line};

  // A negative term counts as zero, which keeps the due date from falling before the issue date.
  // The 365 days cross no February 29 and so end on the same day a year later.
  const std::pair<std::int64_t, const char*> terms[] = {
      {14, "2026-03-24"}, {0, "2026-03-10"}, {-5, "2026-03-10"}, {365, "2027-03-10"}};
  for (const auto& [term, due] : terms) {
    SCOPED_TRACE(term);
    t.payment_term_days = term;
    const Invoice invoice = recurring_invoice(t, ymd(2026, 3, 10));
    EXPECT_EQ(text(*invoice.due_date), due);
    // Comparing whole invoices also shows that the remaining fields keep their defaults: the
    // template's id and title, for instance, are not carried over.
    Invoice expected;
    expected.company_id = "acme";
    expected.relation_id = "000001";
    expected.issue_date = ymd(2026, 3, 10);
    expected.due_date = invoice.due_date;
    expected.currency = "USD";
    expected.reference = "REF";
    expected.notes = "Maandelijks";
    expected.prices_include_vat = true;
    expected.lines = {line};
    EXPECT_EQ(invoice, expected);
  }

  // Three million days is over 8,000 years and ends past 9999. INT64_MAX would overflow the date
  // arithmetic, so the term has to be bounded before it is added.
  for (std::int64_t term : {std::int64_t{3'000'000}, INT64_MAX}) {
    t.payment_term_days = term;
    EXPECT_THROW(recurring_invoice(t, ymd(2026, 3, 10)), core::ApiError) << term;
  }
}

}  // namespace
}  // namespace kestrune::domain
