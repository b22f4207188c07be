/*
 * Checks what seeding companies, settings and dunning levels writes to a migrated database, and
 * that a second run leaves edited rows alone. The tests call the seeding functions, sometimes
 * around raw SQL changes, and compare query results as text, with '|' between columns and a
 * newline between rows. Missing settings come back one by one, while the dunning levels go in as a
 * set or not at all.
 */
#include "storage/seeds.hpp"

#include <gtest/gtest.h>

#include "storage/company_store.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

void seed_all(const MigratedDb& db) {
  ensure_company(db.tx(), "default", "Mijn bedrijf");
  // This company gets its row in companies but no settings or levels, so later queries list
  // "default" alone.
  ensure_company(db.tx(), "system", "system");
  seed_settings(db.tx());
  seed_dunning_defaults(db.tx(), "default");
}

// Everything the seeding writes, as one text.
std::string seeded_state(const MigratedDb& db) {
  // Settings are reduced to a count per company: a changed value does not show in this text and
  // needs its own query.
  return db.rows("SELECT id, name FROM companies ORDER BY id") + "\n" +
         db.rows("SELECT company_id, COUNT(*) FROM settings GROUP BY company_id") + "\n" +
         db.rows(
             "SELECT company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, "
             "include_interest, interest_rate, active FROM dunning_levels ORDER BY id") +
         "\n" + db.rows("SELECT company_id, name, current FROM sequences");
}

TEST(Seeds, FreshDatabaseGetsCompaniesSettingsAndLevels) {
  MigratedDb db;
  seed_all(db);
  EXPECT_EQ(seeded_state(db),
            "default|Mijn bedrijf\nsystem|system\n"
            "default|34\n"
            "default|0001|1|Betalingsherinnering|7|none|0|0|0|1\n"
            "default|0002|2|Aanmaning|21|fixed|15|0|0|1\n"
            "default|0003|3|Laatste sommatie|35|wik|0|1|8|1\n"
            "default|dunning_level|3");
  EXPECT_EQ(db.rows("SELECT value, description FROM settings WHERE key = 'vrel_url'"),
            "http://127.0.0.1:8787|vrel-serve base URL (external VREL document engine)");
}

TEST(Seeds, SecondRunChangesNothing) {
  MigratedDb db;
  seed_all(db);
  // Both edits hit seeded rows, which a seeding that overwrites would reset. The company name is
  // part of seeded_state; the layout value is not, hence the extra query at the end.
  ASSERT_EQ(db.exec("UPDATE settings SET value = 'compact' WHERE key = 'pdf_layout'"), "");
  ASSERT_EQ(db.exec("UPDATE companies SET name = 'Acme' WHERE id = 'default'"), "");
  auto before = seeded_state(db);
  seed_all(db);
  EXPECT_EQ(seeded_state(db), before);
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE key = 'pdf_layout'"), "compact");
}

TEST(Seeds, DeletedSettingReturnsAtNextStart) {
  MigratedDb db;
  seed_all(db);
  ASSERT_EQ(db.exec("DELETE FROM settings WHERE key = 'pdf_accent_color'"), "");
  seed_settings(db.tx());
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE key = 'pdf_accent_color'"), "#2563EB");
}

TEST(Seeds, OneExistingLevelEvenInactiveKeepsTheDefaultsOut) {
  MigratedDb db;
  // Written straight to the table, so id 0009 draws no number and sequences stays empty. The count
  // of 0 below then shows that the skipped seeding drew none either.
  ASSERT_EQ(db.exec("INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
                    "fixed_amount, include_interest, interest_rate, active) "
                    "VALUES ('acme','0009',1,'Eigen',10,'none','0',0,'0',0)"),
            "");
  seed_dunning_defaults(db.tx(), "acme");
  EXPECT_EQ(db.rows("SELECT id FROM dunning_levels WHERE company_id = 'acme'"), "0009");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM sequences"), "0");
}

}  // namespace
}  // namespace kestrune::storage
