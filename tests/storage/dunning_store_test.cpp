/*
 * Exercises the storage of dunning levels, their texts and the dunning log, each test on a
 * migrated database of its own. Lists are rendered to one string, so a single comparison covers
 * order, fields and the absence of another company's rows. Raw SQL checks what was stored, and
 * plants old timestamps, sequence values or malformed amounts that the store functions then have
 * to deal with. The log tests share a fixture with the invoices that log rows must refer to.
 */
#include "storage/dunning_store.hpp"

#include <gtest/gtest.h>

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using core::Decimal;
using testing::MigratedDb;

// Dereferences the parse result without a check, so it is meant for literals that are valid
// decimals.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Sets the key, ordinal and name only. The other fields keep their defaults, which the round trip
// shows as 0 days, cost mode none, zero amounts, no interest and active.
domain::DunningLevel level(std::string company, std::string id, std::int64_t ordinal, std::string name) {
  domain::DunningLevel l;
  l.company_id = std::move(company);
  l.id = std::move(id);
  l.ordinal = ordinal;
  l.name = std::move(name);
  return l;
}

// Writes in a pool transaction of its own and commits, so later reads see the row. The id returned
// matters when the level came with a blank one, since the store then draws it.
std::string save(const MigratedDb& db, const domain::DunningLevel& l) {
  auto tx = db.pool().write();
  auto id = upsert_dunning_level(tx, l);
  tx.commit();
  return id;
}

// One line per level with no newline after the last, so an empty list renders as an empty string.
std::string render(const std::vector<domain::DunningLevel>& levels) {
  std::string out;
  for (const auto& l : levels) {
    out += (out.empty() ? "" : "\n") + l.company_id + "/" + l.id + "|" + std::to_string(l.ordinal) + "|" + l.name +
           "|" + std::to_string(l.days_after_due) + "|" + std::string(domain::word(l.cost_mode)) + "|" +
           l.fixed_amount.to_string() + "|" + (l.include_interest ? "1" : "0") + "|" + l.interest_rate.to_string() +
           "|" + (l.active ? "1" : "0");
  }
  return out;
}

TEST(DunningLevels, RoundTripByOrdinalAsIntegers) {
  MigratedDb db;
  auto wik = level("c1", "A", 10, "Laatste");
  wik.days_after_due = 35;
  wik.cost_mode = domain::CostMode::wik;
  wik.fixed_amount = dec("15.50");
  wik.include_interest = true;
  wik.interest_rate = dec("8");
  wik.active = false;
  save(db, wik);
  // Ordinals 10 and 2 tell number order from text order: as text "10" would come before "2", while
  // the expected list has B with 2 first.
  save(db, level("c1", "B", 2, "Aanmaning"));
  save(db, level("c2", "C", 1, "Other company"));
  EXPECT_EQ(render(list_dunning_levels(db.tx(), "c1")),
            "c1/B|2|Aanmaning|0|none|0|0|0|1\n"
            "c1/A|10|Laatste|35|wik|15.50|1|8|0");
  // The amount is stored with its scale, as 15.50 and not 15.5.
  EXPECT_EQ(db.rows("SELECT fixed_amount FROM dunning_levels WHERE id = 'A'"), "15.50");
  EXPECT_EQ(render(list_dunning_levels(db.tx(), "nobody")), "");
}

TEST(DunningLevels, SavingAnExistingIdOverwritesAndKeepsCreatedAt) {
  MigratedDb db;
  save(db, level("c1", "0001", 1, "First"));
  // Backdated, because a created_at reset by the overwrite could otherwise fall in the same second
  // and go unseen.
  ASSERT_EQ(db.exec("UPDATE dunning_levels SET created_at = '2020-01-01 00:00:00'"), "");
  auto changed = level("c1", "0001", 4, "Changed");
  changed.cost_mode = domain::CostMode::fixed;
  changed.fixed_amount = dec("12.00");
  EXPECT_EQ(save(db, changed), "0001");
  EXPECT_EQ(db.rows("SELECT id, ordinal, name, cost_mode, fixed_amount, created_at FROM dunning_levels"),
            "0001|4|Changed|fixed|12.00|2020-01-01 00:00:00");
}

TEST(DunningLevels, BlankIdsDrawFreeIdsAndInsert) {
  MigratedDb db;
  // An explicit id is kept as given. The blank ids that follow draw 0001, then skip the taken 0002
  // and get 0003, and c2 starts at 0001 again because ids are counted per company.
  save(db, level("c1", "0002", 2, "Explicit"));
  EXPECT_EQ(save(db, level("c1", "", 1, "New")), "0001");
  EXPECT_EQ(save(db, level("c1", "  ", 3, "Newer")), "0003");
  EXPECT_EQ(save(db, level("c2", "", 1, "Other")), "0001");
  {
    auto tx = db.pool().write();
    EXPECT_EQ(next_dunning_level_id(tx, "c1"), "0004");
  }  // rolled back: the draw is not taken
  // Four digits are a minimum width and not a limit: after 9999 comes 10000. The query below sorts
  // ids as text, where 10000 still follows 0003.
  ASSERT_EQ(db.exec("UPDATE sequences SET current = 9999 WHERE company_id = 'c1' AND name = 'dunning_level'"), "");
  EXPECT_EQ(save(db, level("c1", "", 9, "Five digits")), "10000");
  EXPECT_EQ(db.rows("SELECT id, name FROM dunning_levels WHERE company_id = 'c1' ORDER BY id"),
            "0001|New\n0002|Explicit\n0003|Newer\n10000|Five digits");
}

TEST(DunningLevels, DeleteLeavesTextsAndLog) {
  MigratedDb db;
  save(db, level("c1", "A", 1, "One"));
  // A log row is refused unless its invoice exists in the same company, so the relation and
  // invoice come first.
  ASSERT_EQ(
      db.exec("INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r', 'R');"
              "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('c1', 'i', 'r', '2025-01-01')"),
      "");
  upsert_dunning_text(db.tx(), {"c1", 1, "*", "S", "B"});
  insert_dunning_log(db.tx(), {"c1", "", "i", 1, "email", "2025-02-01T00:00:00+00:00", dec("10"), dec("0")});
  delete_dunning_level(db.tx(), "c1", "A");
  // Deleting an id that does not exist is no error.
  delete_dunning_level(db.tx(), "c1", "missing");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_levels"), "0");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_texts"), "1");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_log"), "1");
}

// Stored text that is no decimal, such as "15,50" with a comma, reads as 0 instead of failing the
// whole list. Padding is ignored while the scale stays, and "1.5e1" reads as 15.
TEST(DunningLevels, DecoderReadsAmountsThroughDecimalOrZero) {
  MigratedDb db;
  struct Case {
    const char* name;
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "", "0"},
      {"padded keeps scale", " 15.50 ", "15.50"},
      {"scientific", "1.5e1", "15"},
      {"decimal comma", "15,50", "0"},
      {"word", "abc", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round inserts the same company and id, so the previous row has to go first.
    ASSERT_EQ(db.exec("DELETE FROM dunning_levels"), "");
    {
      auto lease = db.pool().acquire();
      // Inserted with raw SQL because a DunningLevel holds decimals and could not carry such text.
      // ?1 fills both the amount and the rate, so one bind tests the two columns.
      SQLite::Statement ins(lease.db(),
                            "INSERT INTO dunning_levels (company_id, id, ordinal, name, cost_mode, fixed_amount, "
                            "interest_rate) VALUES ('c', '1', 1, 'n', 'Wik', ?1, ?1)");
      ins.bind(1, c.stored);
      ins.exec();
      auto levels = list_dunning_levels(db.tx(), "c");
      ASSERT_EQ(levels.size(), 1u);
      EXPECT_EQ(levels[0].fixed_amount.to_string(), c.expected);
      EXPECT_EQ(levels[0].interest_rate.to_string(), c.expected);
      // The row holds 'Wik' with a capital, which does not match the word wik and reads as none.
      EXPECT_EQ(levels[0].cost_mode, domain::CostMode::none);
    }
  }
}

std::string render(const std::vector<domain::DunningText>& texts) {
  std::string out;
  for (const auto& t : texts) {
    out += (out.empty() ? "" : "\n") + t.company_id + "|" + std::to_string(t.level_ordinal) + "|" + t.segment + "|" +
           t.subject + "|" + t.body;
  }
  return out;
}

TEST(DunningTexts, OrderUpsertGetAndDelete) {
  MigratedDb db;
  upsert_dunning_text(db.tx(), {"c1", 10, "*", "ten", ""});
  upsert_dunning_text(db.tx(), {"c1", 2, "zakelijk", "biz", "b"});
  upsert_dunning_text(db.tx(), {"c1", 2, "*", "all", "a"});
  upsert_dunning_text(db.tx(), {"c1", 2, "0vip", "vip", "v"});
  upsert_dunning_text(db.tx(), {"c2", 2, "*", "other", "o"});
  // Sorted by ordinal as a number, so 2 comes before 10, and then by segment, with * ahead of 0vip
  // and zakelijk.
  EXPECT_EQ(render(list_dunning_texts(db.tx(), "c1")),
            "c1|2|*|all|a\nc1|2|0vip|vip|v\nc1|2|zakelijk|biz|b\nc1|10|*|ten|");

  // Backdated so that the comparison in the next query gives 1 only if the overwrite renewed
  // updated_at.
  ASSERT_EQ(db.exec("UPDATE dunning_texts SET updated_at = '2020-01-01 00:00:00'"), "");
  upsert_dunning_text(db.tx(), {"c1", 2, "*", "new subject", "new body"});
  EXPECT_EQ(db.rows("SELECT subject, body, updated_at > '2020-01-01 00:00:00' FROM dunning_texts "
                    "WHERE company_id = 'c1' AND level_ordinal = 2 AND segment = '*'"),
            "new subject|new body|1");

  auto found = get_dunning_text(db.tx(), "c1", 2, "zakelijk");
  ASSERT_TRUE(found);
  EXPECT_EQ(render({*found}), "c1|2|zakelijk|biz|b");
  EXPECT_FALSE(get_dunning_text(db.tx(), "c1", 3, "zakelijk"));
  // Segments match by exact case, and a miss does not fall back to the * text, which does exist
  // for level 2.
  EXPECT_FALSE(get_dunning_text(db.tx(), "c1", 2, "Zakelijk"));

  delete_dunning_text(db.tx(), "c1", 2, "zakelijk");
  delete_dunning_text(db.tx(), "c1", 7, "*");
  EXPECT_FALSE(get_dunning_text(db.tx(), "c1", 2, "zakelijk"));
  // Five texts were inserted, the repeated upsert added none, and only one of the two deletes
  // found a row.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_texts"), "4");
}

// Gives c1 two invoices and c2 one, so the tests can tell rows apart by invoice as well as by
// company.
class DunningLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.exec("INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r', 'R'), ('c2', 'r', 'R');"
                      "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES "
                      "('c1', 'inv', 'r', '2025-01-01'), ('c1', 'inv2', 'r', '2025-01-01'), "
                      "('c2', 'theirs', 'r', '2025-01-01')"),
              "");
  }
  // The company is always c1, so naming the invoice "theirs" makes an entry that crosses
  // companies.
  DunningLogEntry entry(std::string id, std::string invoice, std::int64_t ordinal) {
    return {"c1",          std::move(id), std::move(invoice), ordinal, "email", "2025-03-01T10:00:00+00:00",
            dec("121.00"), dec("40.00")};
  }
  MigratedDb db;
};

TEST_F(DunningLogTest, InsertMakesIdsOrKeepsTheGivenOne) {
  auto made = insert_dunning_log(db.tx(), entry("", "inv", 1));
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
  // An id of spaces alone counts as blank and gets a generated one, whereas " own " below is kept
  // with its spaces.
  EXPECT_NE(insert_dunning_log(db.tx(), entry(" ", "inv", 1)), made);
  EXPECT_EQ(insert_dunning_log(db.tx(), entry(" own ", "inv", 2)), " own ");
  EXPECT_EQ(db.rows("SELECT invoice_id, level_ordinal, channel, sent_at, amount_due, costs FROM dunning_log "
                    "WHERE id = ' own '"),
            "inv|2|email|2025-03-01T10:00:00+00:00|121.00|40.00");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_log WHERE level_ordinal = 1"), "2");
}

TEST_F(DunningLogTest, RefusedRowsWriteNothing) {
  insert_dunning_log(db.tx(), entry("dup", "inv", 1));
  struct Case {
    const char* name;
    DunningLogEntry entry;
    const char* message;
  };
  // The first refusal comes from SQLite's unique constraint, the other two from the check that the
  // invoice belongs to the entry's company. Messages are matched in part, so the text around them
  // may vary.
  const Case cases[] = {
      {"same id twice", entry("dup", "inv", 2), "UNIQUE constraint failed"},
      {"document of another company", entry("", "theirs", 1), "invoice_id bestaat niet binnen deze company"},
      {"no such document", entry("", "ghost", 1), "invoice_id bestaat niet binnen deze company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      insert_dunning_log(db.tx(), c.entry);
      // Reached only if nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "insert succeeded";
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.kind(), core::ApiError::Kind::Storage);
      EXPECT_NE(e.text().find(c.message), std::string::npos) << e.text();
    }
  }
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dunning_log"), "1");
}

TEST_F(DunningLogTest, LastLevelIsTheHighestOrdinalAboveZero) {
  EXPECT_EQ(last_dunning_level(db.tx(), "c1", "inv"), std::nullopt);
  // A row at ordinal 0 is logged but does not count as a level reached, so the answer stays empty.
  insert_dunning_log(db.tx(), entry("", "inv", 0));
  EXPECT_EQ(last_dunning_level(db.tx(), "c1", "inv"), std::nullopt);
  insert_dunning_log(db.tx(), entry("", "inv", 2));
  insert_dunning_log(db.tx(), entry("", "inv", 10));
  // Level 12 on the other invoice must not raise the answer for inv, which stays 10. As text, "2"
  // would have beaten "10".
  insert_dunning_log(db.tx(), entry("", "inv2", 12));
  EXPECT_EQ(last_dunning_level(db.tx(), "c1", "inv"), 10);
  EXPECT_EQ(last_dunning_level(db.tx(), "c2", "inv"), std::nullopt);
}

TEST_F(DunningLogTest, LastLogIsTheLatestRowAtTheHighestOrdinal) {
  auto at = [&](std::int64_t ordinal, std::string sent_at, std::string invoice = "inv") {
    auto e = entry("", std::move(invoice), ordinal);
    e.sent_at = std::move(sent_at);
    return e;
  };
  // Reads through a new pool transaction on each call and shows only ordinal and time, which is
  // enough to tell the rows apart.
  auto render_last = [&](const std::string& company, const std::string& invoice) {
    auto tx = db.pool().read();
    auto last = last_dunning_log(tx, company, invoice);
    return last ? std::to_string(last->level_ordinal) + " " + last->sent_at : std::string("none");
  };
  EXPECT_EQ(render_last("c1", "inv"), "none");
  // This row is later than the ordinal 1 rows below, so it would win if time were compared before
  // ordinal or if ordinal 0 counted.
  insert_dunning_log(db.tx(), at(0, "2025-05-01T10:00:00+02:00"));
  EXPECT_EQ(render_last("c1", "inv"), "none");
  insert_dunning_log(db.tx(), at(1, "2025-03-01T10:00:00+01:00"));
  // The latest row goes in between two earlier ones, so neither the first nor the last inserted is
  // the right answer.
  insert_dunning_log(db.tx(), at(1, "2025-04-02T10:00:00+02:00"));
  insert_dunning_log(db.tx(), at(1, "2025-03-20T10:00:00+01:00"));
  insert_dunning_log(db.tx(), at(5, "2025-06-01T10:00:00+02:00", "inv2"));
  EXPECT_EQ(render_last("c1", "inv"), "1 2025-04-02T10:00:00+02:00");
  EXPECT_EQ(render_last("c2", "inv"), "none");
}

}  // namespace
}  // namespace kestrune::storage
