/*
 * Exercises the store of recurring templates against a migrated database: round trips, listings,
 * claims on a period and drawn ids. Records go in through the store and come back either through
 * it or as raw SQL text from db.rows, so a mistake made alike in writing and reading still shows.
 * Updates through db.exec put in values that the record type cannot carry. The fixture adds the
 * relation first, as the database refuses a template without one.
 */
#include "storage/recurring_store.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono;
using domain::RecurringTemplate;
using testing::add_relation;
using testing::contains;
using testing::error_of;
using testing::MigratedDb;
using testing::sample_line;

year_month_day date(const char* text) { return *core::parse_date(text); }

// The relation id is the one the fixture adds for "acme". next_run differs from start_date, so two
// swapped columns would show.
RecurringTemplate sample_template(const std::string& id, const std::string& title = "Hosting") {
  RecurringTemplate t;
  t.company_id = "acme";
  t.id = id;
  t.relation_id = "000001";
  t.title = title;
  t.start_date = date("2025-01-01");
  t.next_run = date("2025-03-10");
  return t;
}

// The day the reads run on: unreadable stored dates take it.
constexpr std::chrono::year_month_day kReadOn{std::chrono::year{2025}, std::chrono::June, std::chrono::day{15}};

class RecurringStore : public ::testing::Test {
 protected:
  // db is initialised before this body runs, although it is declared further down.
  RecurringStore() { add_relation(db, "acme", "000001"); }

  std::optional<RecurringTemplate> get(const std::string& id) const {
    return get_recurring(db.tx(), "acme", id, kReadOn);
  }
  void save(const RecurringTemplate& t) const { upsert_recurring(db.tx(), t); }
  // The commit is what makes the drawn number count; without it the next draw would return the
  // same id.
  std::string draw(const std::string& company = "acme") const {
    auto tx = db.pool().write();
    auto id = next_recurring_id(tx, company);
    tx.commit();
    return id;
  }

  MigratedDb db{MigratedDb::Where::File};
};

TEST_F(RecurringStore, ReadsBackWhatItSaved) {
  RecurringTemplate t = sample_template("0001");
  t.frequency = domain::Frequency::quarterly;
  t.end_date = date("2026-12-31");
  t.active = false;
  t.auto_send = true;
  t.payment_term_days = -3;
  t.currency = "USD";
  t.prices_include_vat = true;
  t.reference = "";
  t.notes = "Per kwartaal";
  // The lines go in with number 2 before number 1: the list must come back in its own order, not
  // sorted by line_nr. Quotes and a non-ASCII letter test the JSON encoding on the way.
  auto text = sample_line(2, "Tekst \"met\" aanhalingstekens");
  text.line_type = domain::LineType::text;
  auto full = sample_line(1, "Caf\xc3\xa9");
  full.unit = "maand";
  full.vat = domain::VatTreatment::reduced;
  full.discount_pct = "5";
  full.catalog_item_id = "ART-00002";
  t.lines = {text, full};
  { EXPECT_EQ(upsert_recurring(db.tx(), t), "0001"); }
  EXPECT_EQ(get("0001"), t);
  EXPECT_EQ(db.rows("SELECT frequency, start_date, end_date, next_run, active FROM recurring_templates"),
            "quarterly|2025-01-01|2026-12-31|2025-03-10|0");

  // With nothing optional set, absent values must be stored as NULL and no lines as "[]", whereas
  // the empty reference above has to stay an empty string.
  RecurringTemplate bare = sample_template("0002");
  save(bare);
  EXPECT_EQ(get("0002"), bare);
  EXPECT_EQ(db.rows("SELECT end_date, reference, lines_json FROM recurring_templates WHERE id = '0002'"),
            "NULL|NULL|[]");
}

TEST_F(RecurringStore, SavingAnExistingIdUpdatesInPlace) {
  save(sample_template("0001"));
  // An old created_at reveals a save that deletes and reinserts the row, since the column's
  // default would then put in the current time.
  ASSERT_EQ(db.exec("UPDATE recurring_templates SET created_at = '2020-01-01 00:00:00'"), "");
  RecurringTemplate changed = sample_template("0001", "Onderhoud");
  changed.lines = {sample_line(1)};
  save(changed);
  EXPECT_EQ(get("0001"), changed);
  EXPECT_EQ(db.rows("SELECT count(*), created_at FROM recurring_templates"), "1|2020-01-01 00:00:00");
}

TEST_F(RecurringStore, LinesThatCannotBeWrittenAreStoredAsAnEmptyList) {
  RecurringTemplate t = sample_template("0001");
  // The byte 0xff cannot occur in UTF-8, so these lines have no JSON form. The save still
  // succeeds, and the lines are lost.
  t.lines = {sample_line(1, "\xff")};
  save(t);
  EXPECT_EQ(db.rows("SELECT lines_json FROM recurring_templates"), "[]");
}

TEST_F(RecurringStore, InsertOfADrawnIdNeverOverwrites) {
  save(sample_template("0001"));
  auto error = error_of([&] { insert_recurring(db.tx(), sample_template("0001", "Anders")); });
  EXPECT_TRUE(contains(error, "UNIQUE constraint failed")) << error;
  EXPECT_EQ(get("0001")->title, "Hosting");
}

TEST_F(RecurringStore, ARelationOfNoCompanyRowIsRefused) {
  RecurringTemplate t = sample_template("0001");
  t.relation_id = "999999";
  auto error = error_of([&] { save(t); });
  EXPECT_TRUE(contains(error, "Storage: ") && contains(error, "relation_id bestaat niet binnen deze company")) << error;
  EXPECT_EQ(db.rows("SELECT count(*) FROM recurring_templates"), "0");
}

TEST_F(RecurringStore, ListsByTitleInByteOrder) {
  // Byte order puts "Z" (0x5a) before "a" (0x61) and both before 0xc3, the first byte of the
  // accented capital. That literal is split because the "c" of "clair" would otherwise be read as
  // part of the hex escape.
  for (const char* title : {"alpha",
                            "\xc3\x89"
                            "clair",
                            "Zeta"})
    save(sample_template(title, title));
  std::string titles;
  for (const auto& t : list_recurring(db.tx(), "acme", kReadOn)) titles += t.title + ",";
  EXPECT_EQ(titles,
            "Zeta,alpha,\xc3\x89"
            "clair,");
}

TEST_F(RecurringStore, DueTemplatesOldestFirst) {
  struct Row {
    const char* id;
    const char* next_run;
    std::optional<const char*> end_date;
    int active;
  };
  // For 2025-03-10, a next run on the day is due and one a day later is not. An end date on the
  // day still counts, one a day earlier does not. Only a stored active of exactly 1 qualifies:
  // "active-2" is left out, although reading such a row gives active as true.
  const Row rows[] = {
      {"today", "2025-03-10", std::nullopt, 1},      {"tomorrow", "2025-03-11", std::nullopt, 1},
      {"ends-today", "2025-03-10", "2025-03-10", 1}, {"ended", "2025-03-10", "2025-03-09", 1},
      {"inactive", "2025-01-01", std::nullopt, 0},   {"active-2", "2025-01-01", std::nullopt, 2},
      {"december", "2024-12-01", std::nullopt, 1},
  };
  for (const auto& r : rows) {
    RecurringTemplate t = sample_template(r.id);
    t.next_run = date(r.next_run);
    if (r.end_date) t.end_date = date(*r.end_date);
    save(t);
    // Set by SQL because the record's flag cannot hold 2.
    ASSERT_EQ(
        db.exec("UPDATE recurring_templates SET active = " + std::to_string(r.active) + " WHERE id = '" + r.id + "'"),
        "");
  }
  std::string due;
  for (const auto& t : list_due_recurring(db.tx(), "acme", date("2025-03-10"))) due += t.id + ",";
  // today and ends-today share a next run: either order.
  EXPECT_TRUE(due == "december,today,ends-today," || due == "december,ends-today,today,") << due;
}

TEST_F(RecurringStore, MovingTheNextRunTouchesNextRunAndActiveOnly) {
  save(sample_template("0001"));
  set_recurring_next_run(db.tx(), "acme", "0001", date("2025-04-10"), false);
  // An id without a row is passed over without an error; deleting one below behaves the same.
  set_recurring_next_run(db.tx(), "acme", "missing", date("2025-04-10"), false);
  RecurringTemplate expected = sample_template("0001");
  expected.next_run = date("2025-04-10");
  expected.active = false;
  EXPECT_EQ(get("0001"), expected);

  delete_recurring(db.tx(), "acme", "missing");
  delete_recurring(db.tx(), "acme", "0001");
  EXPECT_EQ(get("0001"), std::nullopt);
}

// A claim works as compare and set: the row moves only if company, id, expected next run and an
// active flag all match, and the result tells whether it did. A second claimant with the same
// expected period thus gets false.
TEST_F(RecurringStore, AClaimMovesOnlyATemplateStillAtTheClaimedPeriod) {
  struct Case {
    const char* name;
    const char* company;
    const char* id;
    const char* expected_next_run;
    int stored_active;
    bool claimed;
  };
  const Case cases[] = {
      {"at_the_period", "acme", "0001", "2025-03-10", 1, true},
      {"period_taken_already", "acme", "0001", "2025-02-10", 1, false},
      {"switched_off", "acme", "0001", "2025-03-10", 0, false},
      {"other_company", "other", "0001", "2025-03-10", 1, false},
      {"missing", "acme", "0002", "2025-03-10", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving again puts next_run back to 2025-03-10 and active to 1, which the successful first
    // case had changed. The flag must be set after this, or the save would overwrite it.
    save(sample_template("0001"));
    ASSERT_EQ(db.exec("UPDATE recurring_templates SET active = " + std::to_string(c.stored_active)), "");
    auto tx = db.pool().write();
    EXPECT_EQ(claim_recurring_run(tx, c.company, c.id, date(c.expected_next_run), date("2025-04-10"), false),
              c.claimed);
    tx.commit();
    const std::string expected = c.claimed ? "2025-04-10|0" : "2025-03-10|" + std::to_string(c.stored_active);
    EXPECT_EQ(db.rows("SELECT next_run, active FROM recurring_templates"), expected);
  }
}

TEST_F(RecurringStore, RowsWrittenByOtherMeansReadWithFallbacks) {
  save(sample_template("0001"));
  ASSERT_EQ(db.exec("UPDATE recurring_templates SET lines_json = 'nope', frequency = 'Weekly', "
                    "next_run = '2024-02-30', start_date = '2025-01-01 ', end_date = '', active = 2"),
            "");
  auto t = get("0001");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->lines.empty());
  EXPECT_EQ(t->frequency, domain::Frequency::monthly);
  EXPECT_EQ(t->next_run, kReadOn);
  EXPECT_EQ(t->start_date, kReadOn);  // stored dates are not trimmed
  // An empty end date is not taken as absent: it falls back like any other unreadable date.
  EXPECT_EQ(t->end_date, kReadOn);
  EXPECT_TRUE(t->active);
}

TEST_F(RecurringStore, DrawnIdsArePaddedPerCompanyAndSkipTakenOnes) {
  EXPECT_EQ(draw(), "0001");
  EXPECT_EQ(draw("other"), "0001");
  // This id is stored without a draw, so the counter still stands at 1. The next draw has to step
  // over 0002.
  save(sample_template("0002"));
  EXPECT_EQ(draw(), "0003");
  // Four digits are a minimum width: 9999 is followed by five digits, not by a wrap or an error.
  ASSERT_EQ(db.exec("UPDATE sequences SET current = 9999 WHERE company_id = 'acme' AND name = 'recurring'"), "");
  EXPECT_EQ(draw(), "10000");
}

}  // namespace
}  // namespace kestrune::storage
