/*
 * Checks how accounts and sessions are read and written, each test on a database of its own.
 * Sessions are inserted by SQL under the hash of their token, and the lookup then gets the plain
 * token and the current time as text, so expiry can be tested without waiting. Admin rights come
 * from group membership, which the tests set both through insert_user and by SQL. Where a call
 * must refuse or fail, the rows are counted afterwards to show that nothing was stored or removed.
 */
#include "storage/account_store.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::MigratedDb;

// Inserts a session row for `token` expiring at `expires`.
void add_session(const MigratedDb& db, const std::string& token, const std::string& user,
                 std::chrono::system_clock::time_point expires, int verified = 1) {
  // The row gets the hash of the token as its id, as session_user expects. A failed ASSERT here
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(db.exec("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES ('" + session_id_hash(token) +
                    "','" + user + "','" + core::format_rfc3339(expires) + "'," + std::to_string(verified) + ")"),
            "");
}

// The well-known SHA-256 test vector for "abc". Stored sessions are found by this exact text, so
// another letter case or encoding would end them all.
TEST(SessionIdHash, IsLowerCaseHexSha256) {
  EXPECT_EQ(session_id_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each refused session breaks one condition only: expiry, verification, an active user or an
// existing user. If a check were dropped, the loop would name the token that got through.
TEST(SessionUser, OnlyLiveVerifiedSessionsOfActiveUsers) {
  MigratedDb db;
  auto id = insert_user(db.tx(), "anna", "$argon2id$x", std::nullopt, false);
  auto off = insert_user(db.tx(), "bert", "$argon2id$x", std::nullopt, false);
  ASSERT_EQ(db.exec("UPDATE users SET active = 0 WHERE id = '" + off + "'"), "");
  const auto now = std::chrono::system_clock::now();
  add_session(db, "live", id, now + 1h);
  add_session(db, "expired", id, now - 1s);
  add_session(db, "unverified", id, now + 1h, 0);
  add_session(db, "inactive", off, now + 1h);
  add_session(db, "orphan", "nobody", now + 1h);

  const std::string now_text = core::format_rfc3339(now);
  EXPECT_EQ(session_user(db.tx(), "live", now_text), id);
  // The same row is live at now and refused two hours later, because it expires after one. The
  // time comes from the caller, not from the database clock.
  EXPECT_EQ(session_user(db.tx(), "live", core::format_rfc3339(now + 2h)), std::nullopt);
  // " live" shows that the token is hashed as given, without trimming. The empty token is looked
  // up like the others and finds no row.
  for (const char* token : {"expired", "unverified", "inactive", "orphan", " live", "unknown", ""}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(session_user(db.tx(), token, now_text), std::nullopt);
  }
  // The token itself is never a stored id.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM sessions WHERE id = 'live'"), "0");
  // All five rows are still there: looking up an expired or orphaned session does not delete it.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM sessions"), "5");
}

// The user name gives no rights, and neither does the group 'admin' in lower case; the group must
// be called 'Admin'.
TEST(IsAdmin, MembershipOfAGroupNamedExactlyAdmin) {
  MigratedDb db;
  auto admin = insert_user(db.tx(), "admin", "h", std::nullopt, true);
  auto other = insert_user(db.tx(), "piet", "h", std::string("piet@example.org"), false);
  auto lower = insert_user(db.tx(), "klaas", "h", std::nullopt, false);
  auto named = insert_user(db.tx(), "joke", "h", std::nullopt, false);
  ASSERT_EQ(db.exec("INSERT INTO groups VALUES ('g1','admin'); INSERT INTO groups VALUES ('g2','Admin');"
                    "INSERT INTO user_groups VALUES ('" +
                    lower +
                    "','g1');"
                    "INSERT INTO user_groups VALUES ('" +
                    named +
                    "','g2');"
                    "UPDATE users SET active = 0 WHERE id = '" +
                    named + "'"),
            "");
  EXPECT_TRUE(is_admin(db.tx(), admin));
  EXPECT_FALSE(is_admin(db.tx(), other));
  EXPECT_FALSE(is_admin(db.tx(), lower));
  // This user was made inactive above and still counts as an admin and as existing. Only
  // session_user looks at the active flag here, so is_admin alone does not show that someone may
  // log in.
  EXPECT_TRUE(is_admin(db.tx(), named));
  EXPECT_FALSE(is_admin(db.tx(), "nobody"));
  EXPECT_TRUE(user_exists(db.tx(), named));
  EXPECT_FALSE(user_exists(db.tx(), "nobody"));
  EXPECT_EQ(count_users(db.tx()), 4);

  std::string listed;
  for (const auto& u : list_users(db.tx())) {
    listed += u.username + ":" + u.email.value_or("-") + ":" + (u.active ? "1" : "0") + ":" +
              (u.is_admin ? "admin" : "user") + " ";
  }
  // The order is by user name, not by insertion, which was admin, piet, klaas, joke.
  EXPECT_EQ(listed, "admin:-:1:admin joke:-:0:admin klaas:-:1:user piet:piet@example.org:1:user ");
}

TEST(InsertUser, DuplicateUsernameWritesNothing) {
  MigratedDb db;
  auto id = insert_user(db.tx(), "admin", "h", std::nullopt, true);
  // 32 lower-case hex digits, which is room for 128 bits.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_THROW(insert_user(db.tx(), "admin", "h", std::nullopt, true), core::ApiError);
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM users"), "1");
  // The first insert made one membership because its admin flag was set. The refused one must not
  // add a second.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM user_groups"), "1");
}

}  // namespace
}  // namespace kestrune::storage
