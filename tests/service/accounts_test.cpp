/*
 * Checks how the first administrator is made and how changes to users are refused when their role
 * cannot be read. Each case works on its own freshly migrated database, calls the account service
 * through the pool and then reads the tables back with plain SQL. Console output goes to a string
 * stream, so the tests can see exactly what an operator would be shown.
 */
#include "service/accounts.hpp"

#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"

namespace kestrune::service {
namespace {

using storage::testing::MigratedDb;

TEST(BootstrapAdmin, ConfiguredPasswordIsUsedAndNeverShown) {
  MigratedDb db;
  std::ostringstream console;
  accounts::bootstrap_admin(db.pool(), std::string("geheim-wachtwoord"), console);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(db.rows("SELECT u.username, u.email, u.active, g.id, g.name FROM users u "
                    "JOIN user_groups ug ON ug.user_id = u.id JOIN groups g ON g.id = ug.group_id"),
            "admin|NULL|1|admin|Admin");
  auto hash = db.rows("SELECT password_hash FROM users");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("geheim"), std::string::npos);
}

TEST(BootstrapAdmin, GeneratedPasswordIsShownOnceOnTheConsole) {
  MigratedDb db;
  std::ostringstream first;
  accounts::bootstrap_admin(db.pool(), std::nullopt, first);
  // The escaped bytes are an em dash in UTF-8.
  const std::string prefix = "Eerste start: admin-account aangemaakt \xE2\x80\x94 gebruiker 'admin', wachtwoord '";
  const std::string suffix = "'. Wijzig dit na inloggen.\n";
  ASSERT_EQ(first.str().rfind(prefix, 0), 0u) << first.str();
  // The sizes are unsigned, so without this assertion a short output would make the subtractions
  // below wrap around.
  ASSERT_GE(first.str().size(), prefix.size() + suffix.size());
  EXPECT_EQ(first.str().substr(first.str().size() - suffix.size()), suffix);
  // What remains between the fixed texts is the password, 22 characters long.
  EXPECT_EQ(first.str().size() - prefix.size() - suffix.size(), 22u);

  std::ostringstream second;
  accounts::bootstrap_admin(db.pool(), std::nullopt, second);
  EXPECT_EQ(second.str(), "");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM users"), "1");
}

TEST(BootstrapAdmin, UncountableUsersMakeNoAdministrator) {
  MigratedDb db;
  // With the table renamed the count fails, which must not be mistaken for a count of zero users.
  ASSERT_EQ(db.exec("ALTER TABLE users RENAME TO users_gone"), "");
  std::ostringstream console;
  accounts::bootstrap_admin(db.pool(), std::nullopt, console);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM users_gone"), "0");
}

// Whether a user is an administrator cannot be read: demoting, deactivating or deleting them
// must be refused, not let past the last-administrator guard.
TEST(UserChanges, FailedAdministratorLookupRefusesTheChange) {
  const std::vector<std::pair<std::string, std::function<void(const storage::Pool&, const std::string&)>>> changes{
      {"deactivate",
       [](const storage::Pool& pool, const std::string& id) {
         // The third field sets whether the user is active; the second, used by the demotion
         // below, whether they are an administrator.
         accounts::update_user(pool, std::nullopt, id, {std::nullopt, std::nullopt, false});
       }},
      {"demote",
       [](const storage::Pool& pool, const std::string& id) {
         accounts::update_user(pool, std::nullopt, id, {std::nullopt, false, std::nullopt});
       }},
      {"delete",
       [](const storage::Pool& pool, const std::string& id) { accounts::delete_user(pool, std::nullopt, id); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh database per change is needed, because the table is renamed further down.
    MigratedDb db;
    const std::string id = storage::insert_user(db.tx(), "beheer", "x", std::nullopt, true);
    ASSERT_EQ(db.exec("ALTER TABLE groups RENAME TO groups_gone"), "");
    EXPECT_THROW(change(db.pool(), id), core::ApiError);
    // Reads the membership from user_groups, which still exists, to show that the refused change
    // left both the user and the role in place.
    EXPECT_EQ(db.rows("SELECT u.active, ug.group_id FROM users u JOIN user_groups ug ON ug.user_id = u.id"), "1|admin");
  }
}

}  // namespace
}  // namespace kestrune::service
