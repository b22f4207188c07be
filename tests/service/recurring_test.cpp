/*
 * Checks how recurring templates are saved and turned into invoices, against a migrated database
 * file and a clock that the tests set by hand. A test saves a template, runs what is due for
 * company acme and reads the invoices and the stored next_run back with plain SQL. The save has to
 * come before the run, and the clock decides both what is due and the issue date. GoogleTest makes
 * a new fixture per test, so ids and invoice numbers start again.
 */
#include "service/recurring.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "storage/samples.hpp"

namespace kestrune::service {
namespace {

using namespace std::chrono;
using domain::Frequency;
using domain::RecurringTemplate;
using storage::testing::add_relation;
using storage::testing::contains;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_line;

year_month_day date(const char* text) { return *core::parse_date(text); }

// With the clock at 2026-02-01 this template is one day overdue, so a run makes an invoice without
// moving the clock. The blank default id makes the save draw one.
RecurringTemplate sample_template(const std::string& id = "") {
  RecurringTemplate t;
  t.company_id = "acme";
  t.id = id;
  t.relation_id = "000001";
  t.title = "Hosting";
  t.start_date = date("2026-01-31");
  t.next_run = date("2026-01-31");
  t.lines = {sample_line(1)};
  return t;
}

class RecurringService : public ::testing::Test {
 protected:
  RecurringService() { add_relation(db, "acme", "000001"); }

  std::vector<RecurringRun> run_due() const { return run_due_recurring({db.pool(), key, clock, work}, "acme"); }
  std::string invoices() const {
    return db.rows(
        "SELECT issue_date, due_date, status, coalesce(number, '-') FROM invoices ORDER BY created_at, "
        "issue_date");
  }
  std::string schedule(const std::string& id) const {
    return db.rows("SELECT next_run, active FROM recurring_templates WHERE id = '" + id + "'");
  }

  MigratedDb db{MigratedDb::Where::File};
  core::SecretKey key{};
  std::shared_ptr<core::FixedClock> shared_clock = std::make_shared<core::FixedClock>(date("2026-02-01"));
  // Refers to the object that shared_clock owns, so shared_clock has to be declared first: members
  // are initialised in declaration order.
  core::FixedClock& clock = *shared_clock;
  mutable BackgroundWork work;
};

TEST_F(RecurringService, SaveChecksRunInOrderAndARefusalStoresNothing) {
  struct Case {
    const char* name;
    void (*change)(RecurringTemplate&);
    const char* error;
  };
  // The first three cases break two rules at once, and the expected error shows which check comes
  // first: relation and title before lines, lines before the end date. An end date equal to the
  // start is allowed, and a price that is no number is stored as it is.
  const Case cases[] = {
      {"blank_relation_before_no_lines",
       [](RecurringTemplate& t) {
         t.relation_id = " ";
         t.lines.clear();
       },
       "Validation: error.invoice.no_relation"},
      {"title_of_spaces",
       [](RecurringTemplate& t) {
         t.title = "  ";
         t.lines.clear();
       },
       "Validation: error.recurring.title_required"},
      {"no_lines",
       [](RecurringTemplate& t) {
         t.lines.clear();
         t.end_date = date("2025-01-01");
       },
       "Validation: error.invoice.no_lines"},
      {"end_a_day_before_start", [](RecurringTemplate& t) { t.end_date = date("2026-01-30"); },
       "Validation: error.recurring.end_before_start"},
      {"end_on_start", [](RecurringTemplate& t) { t.end_date = date("2026-01-31"); }, ""},
      {"unparsable_price_is_saved", [](RecurringTemplate& t) { t.lines[0].unit_price = "x"; }, ""},
  };
  int saved = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecurringTemplate t = sample_template();
    c.change(t);
    EXPECT_EQ(error_of([&] { save_recurring_template(db.pool(), t); }), c.error);
    if (std::string(c.error).empty()) ++saved;
  }
  // Refusals draw no id: the saved ones took 0001 and 0002.
  EXPECT_EQ(db.rows("SELECT group_concat(id) FROM recurring_templates"), "0001,0002");
  EXPECT_EQ(saved, 2);
}

TEST_F(RecurringService, ANewTemplateStartsAtItsStartDateAndNeverTakesAStoredId) {
  // The id is given but not stored yet, and next_run still stays as sent: the read below gives
  // back 2026-05-01, not the start date.
  RecurringTemplate own = sample_template("0001");
  own.title = "Eigen";
  own.next_run = date("2026-05-01");
  EXPECT_EQ(save_recurring_template(db.pool(), own), "0001");

  // A blank id means a new template: 0001 is already stored, so the draw gives 0002, and next_run
  // is set to start_date whatever was sent.
  RecurringTemplate fresh = sample_template("   ");
  fresh.start_date = date("2026-03-31");
  fresh.next_run = date("2026-05-01");
  EXPECT_EQ(save_recurring_template(db.pool(), fresh), "0002");
  EXPECT_EQ(schedule("0002"), "2026-03-31|1");
  EXPECT_EQ(get_recurring_template(db.pool(), clock, "acme", "0001"), own);

  // Saved again under its id, next_run is kept as sent.
  fresh.id = "0002";
  EXPECT_EQ(save_recurring_template(db.pool(), fresh), "0002");
  EXPECT_EQ(schedule("0002"), "2026-05-01|1");

  RecurringTemplate foreign = sample_template();
  foreign.relation_id = "999999";
  EXPECT_TRUE(contains(error_of([&] { save_recurring_template(db.pool(), foreign); }), "Storage: "));
  EXPECT_EQ(error_of([&] { get_recurring_template(db.pool(), clock, "acme", "0009"); }), "NotFound: Recurring 0009");
  delete_recurring_template(db.pool(), "acme", "0001");
  // Deleting an id that is already gone is no error. Only 0002 is left, which also shows that the
  // foreign template was not stored.
  delete_recurring_template(db.pool(), "acme", "0001");
  EXPECT_EQ(list_recurring_templates(db.pool(), clock, "acme").size(), 1u);
}

TEST_F(RecurringService, AMonthEndTemplateOverAYearRunsOnClampedDatesUntilItsEnd) {
  RecurringTemplate t = sample_template();
  t.end_date = date("2026-12-31");
  t.payment_term_days = 14;
  save_recurring_template(db.pool(), t);

  std::string issued;
  // Walking day by day shows the exact day of each run. The 31st is clamped to 2026-02-28, and
  // since the next date is counted from the last one, later runs stay on the 28th and do not
  // return to the 31st.
  for (auto day = sys_days{date("2026-01-31")}; day <= sys_days{date("2027-02-28")}; day += days{1}) {
    clock.set_today(year_month_day{day});
    for (const auto& run : run_due()) {
      EXPECT_EQ(run.number, std::nullopt);
      issued += core::format_date(year_month_day{day}) + " ";
    }
  }
  EXPECT_EQ(issued,
            "2026-01-31 2026-02-28 2026-03-28 2026-04-28 2026-05-28 2026-06-28 2026-07-28 2026-08-28 "
            "2026-09-28 2026-10-28 2026-11-28 2026-12-28 ");
  // The run of 2026-12-28 moves next_run to 2027-01-28, past the end date, and the template
  // becomes inactive.
  EXPECT_EQ(schedule("0001"), "2027-01-28|0");
  // The first invoice is due 14 days after 2026-01-31. 'sent' sorts after 'draft', so max(status)
  // would reveal a single sent invoice, as max(number) would a single number.
  EXPECT_EQ(db.rows("SELECT count(*), min(due_date), max(status), max(number) FROM invoices"),
            "12|2026-02-14|draft|NULL");
}

TEST_F(RecurringService, AnEndDateOnARunDateStillInvoicesThatRun) {
  RecurringTemplate t = sample_template();
  t.start_date = date("2026-01-15");
  t.next_run = date("2026-01-15");
  t.end_date = date("2026-03-15");
  save_recurring_template(db.pool(), t);
  std::string issued;
  for (auto day = sys_days{date("2026-01-15")}; day <= sys_days{date("2026-05-01")}; day += days{1}) {
    clock.set_today(year_month_day{day});
    for (std::size_t made = run_due().size(); made > 0; --made) issued += core::format_date(year_month_day{day}) + " ";
  }
  EXPECT_EQ(issued, "2026-01-15 2026-02-15 2026-03-15 ");
  EXPECT_EQ(db.rows("SELECT count(*) FROM invoices"), "3");
}

TEST_F(RecurringService, ATemplateBehindGetsOneInvoicePerRun) {
  // The given id matters: for a blank one the save would put next_run at the start date,
  // 2026-01-31, and nothing would be due on 2026-01-20.
  RecurringTemplate t = sample_template("w");
  t.frequency = Frequency::weekly;
  t.next_run = date("2026-01-01");
  save_recurring_template(db.pool(), t);
  clock.set_today(date("2026-01-20"));
  std::string moves;
  // Each run makes at most one invoice for the template and moves next_run by a week, from 01-01
  // to 01-08, 01-15 and 01-22. That last date is after today, so the fourth run makes none. The
  // invoices carry today's date, not that of the period they catch up on.
  for (int i = 0; i < 4; ++i) {
    const auto made = run_due().size();
    moves += std::to_string(made) + ":" + schedule("w") + " ";
  }
  EXPECT_EQ(moves, "1:2026-01-08|1 1:2026-01-15|1 1:2026-01-22|1 0:2026-01-22|1 ");
  EXPECT_EQ(db.rows("SELECT DISTINCT issue_date FROM invoices"), "2026-01-20");
}

TEST_F(RecurringService, AClaimedPeriodIsNotInvoicedAgainFromAStaleCopy) {
  RecurringTemplate t = sample_template("0001");
  t.auto_send = true;
  save_recurring_template(db.pool(), t);
  // Both runs listed the template as due before either invoiced it.
  const RecurringTemplate listed = get_recurring_template(db.pool(), clock, "acme", "0001");
  std::vector<std::optional<RecurringRun>> runs;
  for (int i = 0; i < 2; ++i) {
    DocumentEvents events;
    auto tx = db.pool().write();
    // The copy says next_run 2026-01-31 both times. The first run moves the stored date to
    // 2026-02-28, so the second no longer finds the period open: it returns nullopt, adds no
    // events and makes no invoice.
    runs.push_back(run_recurring_template(tx, events, clock, listed));
    tx.commit();
    EXPECT_EQ(events.empty(), i == 1);
  }
  ASSERT_TRUE(runs[0]);
  EXPECT_EQ(runs[0]->number, "2026-0001");
  EXPECT_TRUE(runs[0]->sent);
  EXPECT_EQ(runs[1], std::nullopt);
  EXPECT_EQ(invoices(), "2026-02-01|2026-03-03|sent|2026-0001");
  EXPECT_EQ(schedule("0001"), "2026-02-28|1");
}

TEST_F(RecurringService, AFailedFinalizeLeavesNoDraftAndTheOldNextRun) {
  RecurringTemplate t = sample_template("0001");
  t.auto_send = true;
  save_recurring_template(db.pool(), t);
  // The trigger makes drawing the invoice number fail. Draft, lines, number and the move of
  // next_run have to stand or fall together, or the period would be lost or invoiced twice.
  ASSERT_EQ(db.exec("CREATE TRIGGER no_numbers BEFORE INSERT ON sequences "
                    "BEGIN SELECT RAISE(ABORT, 'numbering offline'); END"),
            "");
  const auto error = error_of([&] { run_due(); });
  EXPECT_TRUE(contains(error, "numbering offline")) << error;
  EXPECT_EQ(db.rows("SELECT (SELECT count(*) FROM invoices) + (SELECT count(*) FROM invoice_lines)"), "0");
  EXPECT_EQ(schedule("0001"), "2026-01-31|1");

  // Once numbering works again, the retry makes the period's one invoice.
  ASSERT_EQ(db.exec("DROP TRIGGER no_numbers"), "");
  EXPECT_EQ(run_due().size(), 1u);
  // Number 2026-0001 shows that the failed try used up none.
  EXPECT_EQ(invoices(), "2026-02-01|2026-03-03|sent|2026-0001");
}

TEST_F(RecurringService, TheFirstFailingTemplateEndsTheRunAndKeepsItsNextRun) {
  RecurringTemplate first = sample_template("a");
  first.next_run = date("2026-01-10");
  RecurringTemplate broken = sample_template("b");
  broken.next_run = date("2026-01-20");
  broken.lines[0].quantity = "many";
  RecurringTemplate third = sample_template("c");
  third.next_run = date("2026-01-25");
  // Run dates rise in the order a, b, c. Template a keeps its invoice, b throws on its quantity,
  // and c is not reached although it is due. The bad quantity passes the save and is found only
  // when the invoice is made.
  for (const auto& t : {first, broken, third}) save_recurring_template(db.pool(), t);

  EXPECT_EQ(error_of([&] { run_due(); }), "Validation: error.invoice.invalid_quantity");
  EXPECT_EQ(schedule("a") + " " + schedule("b") + " " + schedule("c"), "2026-02-10|1 2026-01-20|1 2026-01-25|1");
  EXPECT_EQ(db.rows("SELECT count(*) FROM invoices"), "1");
}

}  // namespace
}  // namespace kestrune::service
