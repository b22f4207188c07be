/*
 * Runs the dunning service against a migrated database and compares what it answers, mostly as
 * text. A shared fixture stores sent invoices a chosen number of days late against a fixed date.
 * Tables of cases then alter rows with SQL and check which reminder level is picked, what it costs
 * and which subject and body come out. Further tests cover the overdue listing, a decision inside
 * an open write transaction and the checks made before a level is saved. The invoice must be
 * stored before the SQL of a case runs, because that SQL may change it or refer to it.
 */
#include "service/dunning.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "core/text.hpp"
#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"
#include "storage/seeds.hpp"

namespace kestrune::service {
namespace {

using namespace std::chrono;
using storage::testing::add_relation;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

// Lateness, log dates and the clock all count from this one day, so the expected numbers do not
// depend on when the tests run.
constexpr year_month_day kToday{year{2026}, December, day{16}};

// Company "acme" with the three default levels (1 at 7 days, none; 2 at 21, fixed 15; 3 at
// 35, wik and 8 % interest) and relation 000001 "Klant"; invoice "inv" of 121.00 gross,
// numbered and sent, due `days_late` days before today.
class Dunning : public ::testing::Test {
 protected:
  // Members are built before this body runs, so db is ready to be seeded. Only acme is seeded
  // here, which the tests for the companies "other" and "fresh" rely on.
  Dunning() {
    storage::seed_dunning_defaults(db.tx(), "acme");
    add_relation(db, "acme", "000001", "Klant");
  }

  // Commits in its own write transaction, so later reads through the pool see the invoice. The id
  // also ends the number: "inv" becomes 2026-inv, which the text cases expect in their subjects.
  void add_invoice(const std::string& id, int days_late, const std::string& company = "acme") const {
    auto invoice = sample_invoice(company, id);
    // One unit at 100 comes to 121.00 with 21 % tax, the base amount of most expected totals.
    invoice.lines[0].quantity = "1";
    invoice.lines[0].unit_price = "100";
    invoice.number = "2026-" + id;
    invoice.status = domain::InvoiceStatus::sent;
    // Counting in sys_days carries over month ends: 40 days late gives 6 November 2026. A negative
    // value puts the due date in the future, so -3 gives 19 December.
    invoice.due_date = year_month_day(sys_days(kToday) - days(days_late));
    auto tx = db.pool().write();
    storage::insert_invoice(tx, invoice);
    tx.commit();
  }

  // A reminder of `ordinal` logged for "inv" `days_ago` days before today.
  std::string log_sql(int ordinal, int days_ago) const {
    const auto date = core::format_date(year_month_day(sys_days(kToday) - days(days_ago)));
    // The row id joins ordinal and age, as in log1-14, so two reminders get different ids as long
    // as one of the numbers differs.
    return "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel, sent_at) VALUES ('acme', "
           "'log" +
           std::to_string(ordinal) + "-" + std::to_string(days_ago) + "', 'inv', " + std::to_string(ordinal) +
           ", 'email', '" + date + "T10:00:00+01:00');";
  }

  // Without a requested ordinal the service picks the level itself, from lateness and what was
  // logged. With one it takes that level even if it is inactive, already logged or not yet due.
  // Refusals come out as exceptions, which the callers turn into text with error_of.
  domain::DunningContext decide(std::optional<std::int64_t> requested = std::nullopt) const {
    return build_dunning_context(db.pool(), clock, "acme", "inv", requested);
  }

  MigratedDb db;
  // Holds the same day as kToday; a different day here would shift every days_overdue against the
  // due dates stored by add_invoice.
  core::FixedClock clock{kToday};
};

// Flattens a decision into one line so that a table row can state it whole. Amounts are compared
// as text, so their decimals matter as well: a fee of 0 is not the same as 0.00.
std::string render(const domain::DunningContext& c) {
  return "L" + std::to_string(c.level.ordinal) + " " + c.level.name + " " + std::to_string(c.days_overdue) + "d fee " +
         c.fee.to_string() + " interest " + c.interest.to_string() + " total " + c.total.to_string();
}

// One decision, from stored rows to charges. The wait between two reminders is the difference of
// their days_after_due: levels 1 and 2 stand at 7 and 21, so level 2 may follow 14 days after
// level 1, and 13 is too soon. With level 2 inactive the step is 35 - 7 = 28, so a reminder of 30
// days ago lets level 3 through and one of 27 does not. If the logged level was deleted there is
// no difference to take, and the next level is free at once.
struct DecisionCase {
  const char* name;
  int days_late;
  // Besides plain SQL this may hold the LOG shorthand that run_setup expands. It can also undo
  // what the fixture made, for example clear the number or delete the invoice.
  std::string setup;  // SQL run after the invoice is stored
  // A requested level skips the choice and the spacing but not the checks on the invoice: a
  // cancelled one is refused either way. An ordinal without a level ends in NotFound.
  std::optional<std::int64_t> requested;
  // Level 3 on 121 for 40 days: the wik fee is 40, interest is 121 * 0.08 * 40 / 365 = 1.06, and
  // the total 162.06. On 12100 the fee is built in steps: 15 % of 2500, 10 % of 2500, 5 % of 5000
  // and 1 % of the last 2100, so 375 + 250 + 250 + 21 = 896. Before the due date the fee still
  // applies, but interest stays 0 instead of turning negative.
  std::string expected;  // render() or the error
};

// clang-format off
const DecisionCase kDecisions[] = {
    {"FortyDaysLateGetsLevelOne", 40, "", {}, "L1 Betalingsherinnering 40d fee 0 interest 0 total 121"},
    {"LevelOneFourteenDaysAgoGivesLevelTwo", 40, "LOG 1 14", {}, "L2 Aanmaning 40d fee 15 interest 0 total 136"},
    {"LevelOneThirteenDaysAgoNothingDueYet", 40, "LOG 1 13", {}, "Validation: error.dunning.nothing_due"},
    {"LevelOneThreeDaysAgoNothingDueYet", 40, "LOG 1 3", {}, "Validation: error.dunning.nothing_due"},
    {"LevelThreeLoggedNothingDue", 40, "LOG 3 30", {}, "Validation: error.dunning.nothing_due"},
    {"LevelTwoInactiveGivesThree", 40, "UPDATE dunning_levels SET active = 0 WHERE ordinal = 2; LOG 1 30", {},
     "L3 Laatste sommatie 40d fee 40 interest 1.06 total 162.06"},
    {"InactiveLevelThreeSpacedFromLevelOne", 40, "UPDATE dunning_levels SET active = 0 WHERE ordinal = 2; LOG 1 27",
     {}, "Validation: error.dunning.nothing_due"},
    {"DeletedLoggedLevelSetsNoGap", 40, "DELETE FROM dunning_levels WHERE ordinal = 1; LOG 1 0", {},
     "L2 Aanmaning 40d fee 15 interest 0 total 136"},
    {"EqualOrdinalsFirstListed", 40,
     "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due) "
     "VALUES ('acme', '0000', 1, 'Later', 0)",
     {}, "L1 Betalingsherinnering 40d fee 0 interest 0 total 121"},
    {"DueTodayZeroDaysLevelAtZero", 0, "UPDATE dunning_levels SET days_after_due = 0 WHERE ordinal = 1", {},
     "L1 Betalingsherinnering 0d fee 0 interest 0 total 121"},
    {"DueTodayDefaultLevelsNothingDue", 0, "", {}, "Validation: error.dunning.nothing_due"},
    {"FutureDueDateNothingDue", -3, "", {}, "Validation: error.dunning.nothing_due"},

    // requested
    {"RequestedInactiveLevelIgnoresSpacing", 40, "UPDATE dunning_levels SET active = 0 WHERE ordinal = 2; LOG 1 0",
     2, "L2 Aanmaning 40d fee 15 interest 0 total 136"},
    {"RequestedLevelAlreadyLogged", 40, "LOG 3 0", 1, "L1 Betalingsherinnering 40d fee 0 interest 0 total 121"},
    {"RequestedBeforeDueDateNegativeDaysNoInterest", -3, "", 3,
     "L3 Laatste sommatie -3d fee 40 interest 0 total 161"},
    {"RequestedUnknownOrdinal", 40, "", 9, "NotFound: DunningLevel 9"},

    // cost modes reach the charges
    {"FixedNegativeAmountCostsNothing", 40, "UPDATE dunning_levels SET fixed_amount = '-5' WHERE ordinal = 2", 2,
     "L2 Aanmaning 40d fee 0 interest 0 total 121"},
    {"WikOnALargeAmount", 40, "UPDATE invoice_lines SET unit_price = '10000'", 3,
     "L3 Laatste sommatie 40d fee 896.00 interest 106.08 total 13102.08"},

    // refused
    {"MissingInvoice", 40, "DELETE FROM invoice_lines; DELETE FROM invoices", {}, "NotFound: Invoice inv"},
    {"QuoteOnlyInvoice", 40, "UPDATE invoices SET kind = 'quote'", {}, "Validation: error.dunning.only_invoice"},
    {"DraftNotFinalized", 40, "UPDATE invoices SET number = NULL, due_date = NULL", {},
     "Validation: error.dunning.not_finalized"},
    {"NoDueDate", 40, "UPDATE invoices SET due_date = NULL", {}, "Validation: error.dunning.no_due_date"},
    {"PaidInFull", 40,
     "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method) VALUES "
     "('acme', 'p1', 'inv', '100', '2026-12-01', 'bank'), ('acme', 'p2', 'inv', '21.00', '2026-12-01', 'bank'),"
     "('acme', 'p3', 'inv', 'abc', '2026-12-01', 'bank')",
     {}, "Validation: error.dunning.not_open"},
    {"CancelledNothingDue", 40, "UPDATE invoices SET status = 'cancelled'", {},
     "Validation: error.dunning.nothing_due"},
    {"CancelledRequestedNothingDue", 40, "UPDATE invoices SET status = 'cancelled'", 1,
     "Validation: error.dunning.nothing_due"},
};
// clang-format on

class DunningDecision : public Dunning, public ::testing::WithParamInterface<DecisionCase> {
 protected:
  // "LOG <ordinal> <days ago>" stands for a logged reminder.
  void run_setup(const std::string& setup) const {
    // Cuts the setup at semicolons, replaces the LOG parts and joins everything into one batch, so
    // reminders and SQL run in the order written. An empty setup yields an empty batch.
    std::string sql;
    std::size_t start = 0;
    while (start < setup.size()) {
      auto end = setup.find(';', start);
      // The last part needs no closing semicolon; it runs to the end of the text.
      if (end == std::string::npos) end = setup.size();
      std::string part(core::trim_white_space(std::string_view(setup).substr(start, end - start)));
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test. The trim above matters for it: in "...; LOG 1 30" the part begins with a space.
      if (part.rfind("LOG ", 0) == 0) {
        int ordinal = 0, days_ago = 0;
        std::sscanf(part.c_str(), "LOG %d %d", &ordinal, &days_ago);
        part = log_sql(ordinal, days_ago);
      }
      sql += part + ";";
      // Steps over the semicolon. After the last part this lands beyond the size, which ends the
      // loop.
      start = end + 1;
    }
    // exec answers with an error text, empty on success. A failed ASSERT leaves only this helper,
    // so the test body still goes on and reports its own mismatch too.
    ASSERT_EQ(db.exec(sql), "");
  }
};

TEST_P(DunningDecision, ChoosesAndCharges) {
  const auto& c = GetParam();
  // The invoice comes first, since the setup updates it or logs reminders against it.
  add_invoice("inv", c.days_late);
  run_setup(c.setup);
  std::string got;
  // If decide throws, got stays empty and error holds the kind and message, such as "NotFound:
  // DunningLevel 9". The next line therefore compares one text, whichever way the call ended.
  const std::string error = error_of([&] { got = render(decide(c.requested)); });
  EXPECT_EQ(error.empty() ? got : error, c.expected);
}

// The generator turns each case name into part of the test name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DunningDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

// One rendered text. The cell for the relation's segment goes before the "*" cell, and once it
// exists the star cell is not read, even if the segment cell is blank. A blank subject or body
// falls back to the built-in text separately: a cell with a subject and an empty body keeps its
// subject and gets the built-in body. Unknown placeholders and an unclosed brace stay as written,
// and a filled-in name that itself holds {totaal} is not expanded again.
struct TextCase {
  const char* name;
  int days_late;
  std::string setup;
  std::optional<std::int64_t> requested;
  std::string subject;
  // Matched as a substring, so it can pin the wording around the amounts without repeating the
  // whole letter.
  std::string body_part;  // a part of the body
};

// clang-format off
const TextCase kTexts[] = {
    {"BuiltInDutchWithoutCosts", 40, "", {}, "Herinnering: factuur 2026-inv (Betalingsherinnering)",
     "Het openstaande bedrag is € 121,00.\n\nWij verzoeken u vriendelijk € 121,00 over"},
    {"SegmentCellFirst", 40,
     "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body) VALUES "
     "('acme', 1, 'zakelijk', 'Z {factuurnummer} {onbekend} {niveau', ''), ('acme', 1, '*', 'Ster', 'Ster')",
     {}, "Z 2026-inv {onbekend} {niveau", "Beste Klant,\n\nUit onze administratie"},
    {"StarCellWithoutSegmentCell", 40,
     "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body) VALUES "
     "('acme', 2, '*', '  ', '{klant}: {dagen_te_laat} dagen, {kosten} + {rente} = {totaal}')",
     2, "Herinnering: factuur 2026-inv (Aanmaning)", "Klant: 40 dagen, € 15,00 + € 0,00 = € 136,00"},
    {"BlankSegmentCellLeavesStarUnread", 40,
     "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body) VALUES "
     "('acme', 1, 'zakelijk', ' ', ''), ('acme', 1, '*', 'Ster', 'Ster')",
     {}, "Herinnering: factuur 2026-inv (Betalingsherinnering)", "Beste Klant,"},
    {"NameHoldingAPlaceholderIsNotExpanded", 40, "UPDATE relations SET name = 'Klant {totaal}'", {},
     "Herinnering: factuur 2026-inv (Betalingsherinnering)", "Beste Klant {totaal},"},
    {"EnglishCostsSentence", 40, "UPDATE relations SET lang = 'en'", 2, "Reminder: invoice 2026-inv (Aanmaning)",
     "The outstanding amount is € 121,00. In addition we charge € 15,00 in costs.\n\n"},
    {"UsdInvoiceWritesItsCode", 40, "UPDATE invoices SET currency = 'USD'", 2,
     "Herinnering: factuur 2026-inv (Aanmaning)",
     "bedrag is USD 121,00. Daarnaast brengen wij USD 15,00 aan kosten in rekening.\n\nWij verzoeken u vriendelijk "
     "USD 136,00"},
    {"DeletedRelation", 40, "DELETE FROM relations", {}, "Herinnering: factuur 2026-inv (Betalingsherinnering)",
     "Beste 000001,"},
    {"NegativeDaysBeforeTheDueDate", -3,
     "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body) VALUES "
     "('acme', 3, '*', '', '{dagen_te_laat} dagen, rente {rente}')",
     3, "Herinnering: factuur 2026-inv (Laatste sommatie)", "-3 dagen, rente € 0,00"},
};
// clang-format on

class DunningText : public Dunning, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DunningText, FillsTheChosenText) {
  const auto& c = GetParam();
  add_invoice("inv", c.days_late);
  // This setup goes straight to the database, so the LOG shorthand does not work in these cases.
  ASSERT_EQ(db.exec(c.setup), "");
  const auto ctx = decide(c.requested);
  EXPECT_EQ(ctx.subject, c.subject);
  EXPECT_NE(ctx.body.find(c.body_part), std::string::npos) << ctx.body;
}

INSTANTIATE_TEST_SUITE_P(Cases, DunningText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dunning, ContextCarriesTheRelationOrItsDefaults) {
  // Two days late is far below the 35 days of level 3, so the test has to request that level to
  // get a context at all.
  add_invoice("inv", 2);
  ASSERT_EQ(db.exec("UPDATE relations SET segment = 'Consument ', lang = 'de', email = ' k@x.nl'"), "");
  auto ctx = decide(3);
  EXPECT_EQ(ctx.segment, "Consument ");
  EXPECT_EQ(ctx.lang, domain::DocLang::de);
  // ASSERT stops the test here, before the next check dereferences an empty relation.
  ASSERT_TRUE(ctx.relation);
  EXPECT_EQ(ctx.relation->email, " k@x.nl");
  EXPECT_NE(ctx.body.find("Sehr geehrte/r Klant,"), std::string::npos);

  // The invoice still names relation 000001. A second decision must then succeed with the default
  // segment and language instead of failing on the lost row.
  ASSERT_EQ(db.exec("DELETE FROM relations"), "");
  ctx = decide(3);
  EXPECT_EQ(ctx.segment, "zakelijk");
  EXPECT_EQ(ctx.lang, domain::DocLang::nl);
  EXPECT_FALSE(ctx.relation);
}

// The context can be built from an open write transaction as well as from the pool. The log row is
// never committed, so the second answer can only come from reading through tx itself.
TEST_F(Dunning, DecisionInAWriteTransactionSeesItsOwnLogRow) {
  add_invoice("inv", 40);
  auto tx = db.pool().write();
  EXPECT_EQ(build_dunning_context(tx, clock, "acme", "inv", std::nullopt).level.ordinal, 1);
  // Level 1 is now logged today, and level 2 has to wait 14 days, so nothing is due any more.
  tx.db().exec(log_sql(1, 0));
  EXPECT_EQ(error_of([&] { build_dunning_context(tx, clock, "acme", "inv", std::nullopt); }),
            "Validation: error.dunning.nothing_due");
}

// Ends each row with a newline, so one comparison covers the rows, their order and their number. A
// dash marks a missing level, and an empty list gives an empty string.
std::string render(const std::vector<domain::OverdueInvoice>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += r.id + " " + r.number + " " + std::to_string(r.days_overdue) + "d " + r.outstanding.to_string() + " last " +
           (r.last_level_sent ? std::to_string(*r.last_level_sent) : "-") + " next " +
           (r.next_level ? std::to_string(r.next_level->ordinal) + " " + r.next_level->name : "-") + "\n";
  }
  return out;
}

TEST_F(Dunning, OverdueListsNumberedOpenInvoicesPastTheirDueDate) {
  // Creation order sets the listing order: the last one made comes first.
  const char* ids[] = {"old", "yday", "today", "draft", "quote", "nodue", "paid", "part", "cancel", "five", "l3"};
  // Runs parallel to ids: entry i is the lateness of invoice i, so both arrays must change
  // together.
  const int late[] = {40, 1, 0, 30, 30, 30, 30, 40, 30, 5, 40};
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    add_invoice(ids[i], late[i]);
    // The zero in front of single digits keeps the timestamps equally long, so that comparing them
    // as text also follows time: 00:00:09 comes before 00:00:10.
    ASSERT_EQ(db.exec("UPDATE invoices SET created_at = '2026-01-01 00:00:" + std::string(i < 10 ? "0" : "") +
                      std::to_string(i) + "' WHERE id = '" + ids[i] + "'"),
              "");
  }
  // Each change gives one invoice a reason to be left out, or a state to show. The payment of 21
  // leaves "part" with 121 - 21 = 100 open. The two reminders for "l3" share one timestamp, and
  // level 3 must still be reported as the last.
  ASSERT_EQ(db.exec("UPDATE invoices SET number = NULL WHERE id = 'draft';"
                    "UPDATE invoices SET kind = 'quote' WHERE id = 'quote';"
                    "UPDATE invoices SET due_date = NULL WHERE id = 'nodue';"
                    "UPDATE invoices SET status = 'cancelled' WHERE id = 'cancel';"
                    "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method) VALUES "
                    "('acme', 'p1', 'paid', '121.00', '2026-12-01', 'bank'), "
                    "('acme', 'p2', 'part', '21', '2026-12-01', 'bank');"
                    "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel, sent_at) VALUES "
                    "('acme', 'a', 'l3', 3, 'email', '2026-12-15T09:00:00+01:00'), "
                    "('acme', 'b', 'l3', 1, 'email', '2026-12-15T09:00:00+01:00'), "
                    "('acme', 'c', 'part', 1, 'email', '2026-12-15T09:00:00+01:00')"),
            "");
  // Five of the eleven remain; "today" is missing because zero days is not past due. Invoices
  // below the 7 days of level 1 are listed without a next level. The listing does not apply the
  // wait between reminders: "part" got level 1 yesterday and already shows level 2, where a
  // decision would answer nothing_due.
  EXPECT_EQ(render(list_overdue(db.pool(), clock, "acme")),
            "l3 2026-l3 40d 121 last 3 next -\n"
            "five 2026-five 5d 121 last - next -\n"
            "part 2026-part 40d 100 last 1 next 2 Aanmaning\n"
            "yday 2026-yday 1d 121 last - next -\n"
            "old 2026-old 40d 121 last - next 1 Betalingsherinnering\n");

  // Without levels the same invoices stay listed. The last level sent survives because it comes
  // from the log, while every next level disappears.
  ASSERT_EQ(db.exec("DELETE FROM dunning_levels"), "");
  EXPECT_EQ(render(list_overdue(db.pool(), clock, "acme")),
            "l3 2026-l3 40d 121 last 3 next -\n"
            "five 2026-five 5d 121 last - next -\n"
            "part 2026-part 40d 100 last 1 next -\n"
            "yday 2026-yday 1d 121 last - next -\n"
            "old 2026-old 40d 121 last - next -\n");
  EXPECT_EQ(render(list_overdue(db.pool(), clock, "other")), "");
}

// One unreadable quantity makes the whole call throw; the caller does not get the good invoice as
// a partial list.
TEST_F(Dunning, OverdueFailsWholeOnAnInvoiceWhoseTotalsCannotBeComputed) {
  add_invoice("good", 10);
  add_invoice("bad", 10);
  ASSERT_EQ(db.exec("UPDATE invoice_lines SET quantity = 'x' WHERE invoice_id = 'bad'"), "");
  EXPECT_EQ(error_of([&] { list_overdue(db.pool(), clock, "acme"); }), "Validation: error.invoice.invalid_quantity");
}

// Several cases break two rules at once, and the expected error shows which check comes first:
// name, ordinal, days, then amount, then rate. Five cases are refused and two are stored.
TEST_F(Dunning, LevelChecksRunInOrderAndARefusalWritesNothing) {
  using domain::CostMode;
  using domain::DunningLevel;
  const core::Decimal minus_one = core::Decimal::from_int(-1);
  const struct {
    const char* name;
    std::function<void(DunningLevel&)> change;
    std::string expected;
  } cases[] = {
      {"blank name first",
       [](DunningLevel& l) {
         l.name = " \t";
         l.ordinal = 0;
       },
       "Validation: error.dunning.name_required"},
      {"ordinal 0 before days",
       [](DunningLevel& l) {
         l.ordinal = 0;
         l.days_after_due = -1;
       },
       "Validation: error.dunning.invalid_ordinal"},
      {"negative days", [](DunningLevel& l) { l.days_after_due = -1; }, "Validation: error.dunning.invalid_days"},
      {"fixed with a negative amount before the rate",
       [&](DunningLevel& l) {
         l.cost_mode = CostMode::fixed;
         l.fixed_amount = minus_one;
         l.include_interest = true;
         l.interest_rate = minus_one;
       },
       "Validation: error.dunning.invalid_amount"},
      {"interest with a negative rate",
       [&](DunningLevel& l) {
         l.include_interest = true;
         l.interest_rate = minus_one;
       },
       "Validation: error.dunning.invalid_rate"},
      {"wik with a negative amount is stored",
       [&](DunningLevel& l) {
         // A negative amount is refused with fixed costs but accepted here, as wik does not take
         // its fee from that field.
         l.cost_mode = CostMode::wik;
         l.fixed_amount = minus_one;
       },
       ""},
      {"a negative rate without interest is stored", [&](DunningLevel& l) { l.interest_rate = minus_one; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new level for each case, so that one change cannot leak into the next.
    DunningLevel level;
    // This company has no seeded levels. Both stored cases keep ordinal 1, so saving a second
    // level with the same ordinal is accepted.
    level.company_id = "fresh";
    level.ordinal = 1;
    level.name = "Herinnering";
    c.change(level);
    const auto before = db.rows("SELECT count(*) FROM dunning_levels");
    EXPECT_EQ(error_of([&] { save_dunning_level(db.pool(), level); }), c.expected);
    // The count must be unchanged exactly when an error is expected, so one line checks both that
    // refusals write nothing and that accepted levels add a row.
    EXPECT_EQ(db.rows("SELECT count(*) FROM dunning_levels") == before, !c.expected.empty());
  }
  // Only the two stored levels drew an id.
  EXPECT_EQ(db.rows("SELECT current FROM sequences WHERE company_id = 'fresh'"), "2");
}

}  // namespace
}  // namespace kestrune::service
