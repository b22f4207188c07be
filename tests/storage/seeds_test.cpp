#include "storage/seeds.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "storage/account_store.hpp"
#include "storage/company_store.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

void seed_all(const Pool& pool) {
  ensure_company(pool, "default", "Mijn bedrijf");
  ensure_company(pool, "system", "system");
  seed_settings(pool);
  seed_dunning_defaults(pool, "default");
}

// Everything the seeding writes, as one text.
std::string seeded_state(const MigratedDb& db) {
  return db.rows("SELECT id, name FROM companies ORDER BY id") + "\n" +
         db.rows("SELECT company_id, COUNT(*) FROM settings GROUP BY company_id") + "\n" +
         db.rows("SELECT company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, "
                 "include_interest, interest_rate, active FROM dunning_levels ORDER BY id") + "\n" +
         db.rows("SELECT company_id, name, current FROM sequences");
}

TEST(Seeds, FreshDatabaseGetsCompaniesSettingsAndLevels) {
  MigratedDb db;
  seed_all(db.pool());
  EXPECT_EQ(seeded_state(db),
            "default|Mijn bedrijf\nsystem|system\n"
            "default|33\n"
            "default|0001|1|Betalingsherinnering|7|none|0|0|0|1\n"
            "default|0002|2|Aanmaning|21|fixed|15|0|0|1\n"
            "default|0003|3|Laatste sommatie|35|wik|0|1|8|1\n"
            "default|dunning_level|3");
  EXPECT_EQ(db.rows("SELECT value, description FROM settings WHERE key = 'vrel_url'"),
            "http://127.0.0.1:8787|vrel-serve base URL (external VREL document engine)");
}

TEST(Seeds, SecondRunChangesNothing) {
  MigratedDb db;
  seed_all(db.pool());
  ASSERT_EQ(db.exec("UPDATE settings SET value = 'compact' WHERE key = 'pdf_layout'"), "");
  ASSERT_EQ(db.exec("UPDATE companies SET name = 'Acme' WHERE id = 'default'"), "");
  auto before = seeded_state(db);
  seed_all(db.pool());
  EXPECT_EQ(seeded_state(db), before);
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE key = 'pdf_layout'"), "compact");
}

TEST(Seeds, DeletedSettingReturnsAtNextStart) {
  MigratedDb db;
  seed_all(db.pool());
  ASSERT_EQ(db.exec("DELETE FROM settings WHERE key = 'pdf_accent_color'"), "");
  seed_settings(db.pool());
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE key = 'pdf_accent_color'"), "#2563EB");
}

TEST(Seeds, OneExistingLevelEvenInactiveKeepsTheDefaultsOut) {
  MigratedDb db;
  ASSERT_EQ(db.exec("INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
                    "fixed_amount, include_interest, interest_rate, active) "
                    "VALUES ('acme','0009',1,'Eigen',10,'none','0',0,'0',0)"),
            "");
  seed_dunning_defaults(db.pool(), "acme");
  EXPECT_EQ(db.rows("SELECT id FROM dunning_levels WHERE company_id = 'acme'"), "0009");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM sequences"), "0");
}

TEST(BootstrapAdmin, ConfiguredPasswordIsUsedAndNeverShown) {
  MigratedDb db;
  std::ostringstream console;
  bootstrap_admin(db.pool(), std::string("geheim-wachtwoord"), console);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(db.rows("SELECT u.username, u.email, u.active, g.id, g.name FROM users u "
                    "JOIN user_groups ug ON ug.user_id = u.id JOIN groups g ON g.id = ug.group_id"),
            "admin|NULL|1|admin|Admin");
  auto hash = db.rows("SELECT password_hash FROM users");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("geheim"), std::string::npos);
}

TEST(BootstrapAdmin, GeneratedPasswordIsShownOnceOnTheConsole) {
  MigratedDb db;
  std::ostringstream first;
  bootstrap_admin(db.pool(), std::nullopt, first);
  const std::string prefix = "Eerste start: admin-account aangemaakt \xE2\x80\x94 gebruiker 'admin', wachtwoord '";
  const std::string suffix = "'. Wijzig dit na inloggen.\n";
  ASSERT_EQ(first.str().rfind(prefix, 0), 0u) << first.str();
  ASSERT_GE(first.str().size(), prefix.size() + suffix.size());
  EXPECT_EQ(first.str().substr(first.str().size() - suffix.size()), suffix);
  EXPECT_EQ(first.str().size() - prefix.size() - suffix.size(), 22u);

  std::ostringstream second;
  bootstrap_admin(db.pool(), std::nullopt, second);
  EXPECT_EQ(second.str(), "");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM users"), "1");
}

TEST(BootstrapAdmin, UncountableUsersMakeNoAdministrator) {
  MigratedDb db;
  ASSERT_EQ(db.exec("ALTER TABLE users RENAME TO users_gone"), "");
  std::ostringstream console;
  bootstrap_admin(db.pool(), std::nullopt, console);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM users_gone"), "0");
}

}  // namespace
}  // namespace kestrune::storage
