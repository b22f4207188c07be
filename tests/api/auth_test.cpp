// Login, the login throttle, sessions, logout, the current user and the mode, over HTTP.
#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "api/account_users.hpp"
#include "core/time.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api {
namespace {

using testing::add_user;
using testing::call;
using testing::error_key;
using testing::TestServer;

// Building the body through the JSON library escapes names that hold tabs or quotes.
std::string login_body(const std::string& username, const std::string& password) {
  return nlohmann::json{{"username", username}, {"password", password}}.dump();
}

// The session argument is empty because logging in needs none.
testing::Reply login(const TestServer& server, const std::string& username, const std::string& password) {
  return call(server, "POST", "/api/v1/auth/login", "", login_body(username, password));
}

// The stored expiry of the session `token`.
std::string stored_expiry(const TestServer& server, const std::string& token) {
  auto lease = server.pool().acquire();
  SQLite::Statement q(lease.db(), "SELECT expires_at FROM sessions WHERE id = ?1");
  // Rows are keyed by the token's hash, so the token has to be hashed before the lookup.
  q.bind(1, storage::session_id_hash(token));
  // An empty result means that no such session is stored, which lets callers test for existence as
  // well.
  return q.executeStep() ? q.getColumn(0).getString() : "";
}

TEST(Login, AnswersBySecretAndAccountState) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  add_user(server, "root", "root password", true);
  add_user(server, "sleepy", "sleepy password", false, /*active=*/false);
  // is_admin is compared only for successful logins, so the refused cases leave it at its default.
  struct Case {
    const char* name;
    std::string username;
    std::string password;
    int status;
    bool is_admin = false;
  };
  const Case cases[] = {
      {"user", "alice", "correct horse", 200, false},
      {"administrator, blanks kept in the answer", "  root\t", "root password", 200, true},
      {"wrong password", "alice", "correct horsE", 401},
      {"unknown user", "nobody", "correct horse", 401},
      {"inactive user with the right password", "sleepy", "sleepy password", 401},
      {"name lookup keeps its case", "Alice", "correct horse", 401},
  };
  const std::regex hex32("[0-9a-f]{32}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = login(server, c.username, c.password);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      // Wrong password, unknown name and inactive account share one key, so the answer does not
      // tell which of them applied.
      EXPECT_EQ(reply.json, error_key("error.auth_failed"));
      continue;
    }
    EXPECT_EQ(reply.json.size(), 3u);
    // The name comes back exactly as typed, "  root\t" included, although the account was found
    // under "root".
    EXPECT_EQ(reply.json["username"], c.username);
    EXPECT_EQ(reply.json["is_admin"], c.is_admin);
    const std::string token = reply.json["session_id"];
    EXPECT_TRUE(std::regex_match(token, hex32)) << token;
    EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", token).status, 200);
    // Only the token's hash is stored.
    EXPECT_NE(stored_expiry(server, token), "");
    auto lease = server.pool().acquire();
    SQLite::Statement raw(lease.db(), "SELECT COUNT(*) FROM sessions WHERE id = ?1");
    // Binding the bare token must match nothing; a count above zero would mean that it was stored
    // unhashed.
    raw.bind(1, token);
    // COUNT(*) yields one row even when nothing matches, so the step's result needs no check.
    raw.executeStep();
    EXPECT_EQ(raw.getColumn(0).getInt(), 0);
  }
}

TEST(Login, UnreadableBodiesAreRefusedByTheReaderAndNotCounted) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  // Six rounds are one more than the five failures that close a key, so if these counted, the
  // valid login at the end would get 429.
  for (int i = 0; i < 6; ++i) {
    auto missing = call(server, "POST", "/api/v1/auth/login", "", R"({"username":"alice"})");
    EXPECT_EQ(missing.status, 422);
    // The 422 body is not JSON, so it carries no error key to compare.
    EXPECT_TRUE(missing.json.is_discarded()) << missing.body;
  }
  // Text that is not JSON gives 400, while JSON that lacks a field gives 422.
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/login", "", "not json").status, 400);
  EXPECT_EQ(login(server, "alice", "correct horse").status, 200);
}

TEST(LoginThrottle, SixthAttemptWithinTheWindowIsRefusedUnderOneKey) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  // Five failures under one key: names that differ in case or surrounding blanks share it.
  for (const char* name : {"ALICE", " Alice", "alice ",
                           "\xC2\xA0"
                           "aLiCe",
                           "alice"}) {
    // The name with escaped bytes is written as two literals because a hex escape would otherwise
    // take in the "a" that follows it. Each of the five still gets 401: the limit bites on the
    // next attempt.
    EXPECT_EQ(login(server, name, "wrong").status, 401) << name;
  }
  // The password is right this time, so a closed key refuses whatever the password is.
  auto refused = login(server, "alice", "correct horse");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json, error_key("error.rate_limited"));
  EXPECT_EQ(login(server, " ALICE ", "correct horse").status, 429);
  // Other names are not affected.
  EXPECT_EQ(login(server, "bob", "wrong").status, 401);
}

TEST(LoginThrottle, SuccessClearsTheKey) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  // Four failures leave the key one short of its limit.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(server, "Alice", "wrong").status, 401);
  EXPECT_EQ(login(server, "alice", "correct horse").status, 200);
  // Five more failures are all let through. Had the success not cleared the count, 4 + 1 would
  // have reached the limit and the second of these would get 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(server, "Alice", "wrong").status, 401) << i;
  EXPECT_EQ(login(server, "alice", "correct horse").status, 429);
}

TEST(Sessions, LifetimeComesFromTheDefaultCompanysSetting) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  struct Case {
    const char* setting;  // nullptr: no row
    std::int64_t hours;   // expected lifetime
    bool live;
  };
  // "+48" is read as 48, while "1.5" and "abc" get the same 24 hours as a missing row. Zero and
  // negative numbers are taken as they are and give a session that has already ended.
  const Case cases[] = {
      {nullptr, 24, true}, {"+48", 48, true}, {"1.5", 24, true}, {" 24", 24, true},
      {"abc", 24, true},   {"0", 0, false},   {"-5", -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(no row)");
    // A setting stays in place for the later cases, so the case without a row has to come first.
    if (c.setting) server.set_setting("default", "session_duration_hours", c.setting);
    // Taken before the request, so the stored expiry cannot be earlier than this plus the
    // lifetime; the minute allowed below covers the time the login takes.
    const auto before = std::chrono::system_clock::now();
    auto reply = login(server, "alice", "correct horse");
    // The login itself succeeds even when its session is already over; only its use is refused.
    ASSERT_EQ(reply.status, 200);
    const std::string token = reply.json["session_id"];
    const auto expiry = core::parse_rfc3339(stored_expiry(server, token));
    ASSERT_TRUE(expiry);
    const auto expected = before + std::chrono::hours(c.hours);
    EXPECT_GE(*expiry, expected);
    EXPECT_LT(*expiry, expected + std::chrono::minutes(1));
    auto me = call(server, "GET", "/api/v1/auth/me", token);
    EXPECT_EQ(me.status, c.live ? 200 : 401);
    if (!c.live) {
      EXPECT_EQ(me.json, error_key("error.unauthorized"));
    }
  }
}

TEST(Sessions, ExpiryPastTheYear9999IsHeldThere) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  // The largest signed 64-bit number of hours: added to the current time it would overflow, so the
  // expiry has to be capped instead.
  server.set_setting("default", "session_duration_hours", "9223372036854775807");
  auto reply = login(server, "alice", "correct horse");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(stored_expiry(server, reply.json["session_id"]), "9999-12-31T23:59:59.999999999+00:00");
  // The capped session must still count as live.
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", reply.json["session_id"]).status, 200);
}

TEST(LogoutAndMe, LogoutEndsOnlyTheNamedSession) {
  TestServer server;
  add_user(server, "alice", "correct horse", false);
  // Both sessions belong to one user, so ending one by user instead of by token would show up in
  // the last check.
  const std::string first = login(server, "alice", "correct horse").json["session_id"];
  const std::string second = login(server, "alice", "correct horse").json["session_id"];

  auto me = call(server, "GET", "/api/v1/auth/me", first);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json, (nlohmann::json{{"is_admin", false}, {"single_user", false}, {"username", "alice"}}));

  auto out = call(server, "POST", "/api/v1/auth/logout", first);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.json, (nlohmann::json{{"status", "logged_out"}}));
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", first).json, error_key("error.unauthorized"));
  // The session is gone, so a second logout is stopped like any call without a session.
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/logout", first).status, 401);
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", second).status, 200);
}

TEST(LogoutAndMe, AdministratorAndTheGate) {
  TestServer server;
  const std::string admin = server.session("chief", true);
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", admin).json,
            (nlohmann::json{{"is_admin", true}, {"single_user", false}, {"username", "chief"}}));
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me").json, error_key("error.unauthorized"));
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/logout").status, 401);
  // The mode is answered without a session, unlike the two calls before it.
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/mode").json, (nlohmann::json{{"single_user", false}}));
}

TEST(LogoutAndMe, SingleUserModeIsTheKiosk) {
  TestServer server(build_router(), {.single_user = true});
  // A real session of an ordinary user: in this mode it does not change the answer, which names
  // the kiosk as administrator either way.
  const std::string other = server.session("alice", false);
  const nlohmann::json kiosk{{"is_admin", true}, {"single_user", true}, {"username", "kiosk"}};
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me").json, kiosk);
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", other).json, kiosk);
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/mode").json, (nlohmann::json{{"single_user", true}}));
  // Without a session this is 200 here, where the normal mode answers 401.
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/logout").json, (nlohmann::json{{"status", "logged_out"}}));
  // With a header the named session still ends.
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/logout", other).status, 200);
  EXPECT_FALSE(server.session_user(other));
}

}  // namespace
}  // namespace kestrune::api
