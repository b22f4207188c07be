// User administration over HTTP: the administrator guard of every admin-only route, account
// creation, listing and password reset, and the rules that keep an active administrator.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/account_users.hpp"
#include "storage/account_store.hpp"

namespace kestrune::api {
namespace {

using testing::add_user;
using testing::call;
using testing::error_key;
using testing::TestServer;
using testing::user_of;

// Counts inside a write transaction, which has nothing to commit. Do not call it while holding the
// pool's write lock, because it would queue behind that lock.
std::int64_t active_admins(const TestServer& server) {
  auto tx = server.pool().write();
  return storage::count_active_admins(tx);
}

// Writes the flag straight to the table, past the route and its administrator rules, so a test can
// set up states that the route might refuse. An unknown id changes no row.
void set_active(const TestServer& server, const std::string& user_id, bool active) {
  auto lease = server.pool().acquire();
  SQLite::Statement q(lease.db(), "UPDATE users SET active = ?2 WHERE id = ?1");
  q.bind(1, user_id);
  q.bind(2, active ? 1 : 0);
  q.exec();
}

// Empties the account tables so that one server can serve many cases. Rows that belong to users go
// before the users themselves, and the commit makes the three deletions visible together.
void clear_accounts(const TestServer& server) {
  auto tx = server.pool().write();
  tx.db().exec("DELETE FROM sessions; DELETE FROM user_groups; DELETE FROM users;");
  tx.commit();
}

// The target is the clerk's own account, so this also shows that a user without administrator
// rights cannot edit or delete even themselves through these routes.
TEST(AdminOnlyRoutes, RefuseNonAdministratorsAndMissingSessions) {
  TestServer server;
  const std::string clerk = server.session("clerk", false);
  const std::string target = user_of(server, clerk);
  struct Route {
    const char* method;
    std::string path;
    const char* body;
  };
  // The bodies are well formed, because a malformed one is answered before the guard, as the next
  // test shows. The key "abc" was never created, so a 403 there also means the guard runs before
  // any lookup.
  const Route routes[] = {
      {"GET", "/api/v1/users", ""},
      {"POST", "/api/v1/users", R"({"username":"eve","password":"long enough"})"},
      {"PUT", "/api/v1/users/" + target, R"({"email":"x@y"})"},
      {"DELETE", "/api/v1/users/" + target, ""},
      {"POST", "/api/v1/users/" + target + "/password", R"({"password":"long enough"})"},
      {"GET", "/api/v1/api-keys", ""},
      {"POST", "/api/v1/api-keys", R"({"name":"shop"})"},
      {"DELETE", "/api/v1/api-keys/abc", ""},
      {"POST", "/api/v1/companies", R"({"name":"Acme"})"},
  };
  // Each route is tried twice: with a valid session that lacks the rights, which gives 403, and
  // with an empty token, which gives 401.
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    auto forbidden = call(server, r.method, r.path, clerk, r.body);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.json, error_key("error.forbidden"));
    auto anonymous = call(server, r.method, r.path, "", r.body);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json, error_key("error.unauthorized"));
  }
  // Nothing was changed by the refused calls.
  EXPECT_TRUE(server.session_user(clerk));
  // A single company means the refused POST did not add "Acme". Reading this list is open to the
  // clerk.
  EXPECT_EQ(call(server, "GET", "/api/v1/companies", clerk).json["items"].size(), 1u);
}

// Fixes the order of checks: a body that cannot be read is reported even to a caller who would be
// refused anyway.
TEST(AdminOnlyRoutes, TheBodyReaderAnswersBeforeTheGuard) {
  TestServer server;
  const std::string clerk = server.session("clerk", false);
  for (const char* path : {"/api/v1/users", "/api/v1/api-keys", "/api/v1/companies"}) {
    SCOPED_TRACE(path);
    auto reply = call(server, "POST", path, clerk, "not json");
    EXPECT_EQ(reply.status, 400);
    // A discarded json value means the reply body did not parse as JSON, so this 400 does not
    // carry the usual error_key object.
    EXPECT_TRUE(reply.json.is_discarded()) << reply.body;
  }
  // Valid JSON with the wrong type for a boolean gives 422. It wins over both the missing rights
  // and the unknown user "x".
  EXPECT_EQ(call(server, "PUT", "/api/v1/users/x", clerk, R"({"active":"yes"})").status, 422);
}

TEST(Users, CreateListAndResetPassword) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  const std::regex hex32("[0-9a-f]{32}");

  // Name and e-mail come with blanks around them that must be gone in the listing. The password
  // has exactly eight characters, the shortest accepted; the seven of "1234567" are refused
  // further down.
  auto ann = call(server, "POST", "/api/v1/users", chief,
                  R"({"username":" Ann ","password":"12345678","email":"  ann@example.nl ","is_admin":true})");
  ASSERT_EQ(ann.status, 200) << ann.body;
  EXPECT_EQ(ann.json["status"], "created");
  EXPECT_TRUE(std::regex_match(ann.json["id"].get<std::string>(), hex32));
  // Array form; four two-byte characters are eight bytes.
  auto adam = call(server, "POST", "/api/v1/users", chief, R"(["adam","\u00e9\u00e9\u00e9\u00e9","   "])");
  ASSERT_EQ(adam.status, 200) << adam.body;

  auto list = call(server, "GET", "/api/v1/users", chief);
  ASSERT_EQ(list.status, 200);
  const auto& items = list.json["items"];
  ASSERT_EQ(items.size(), 3u);
  // Comparing the whole object also fails when a row carries an extra field, such as a password
  // hash.
  EXPECT_EQ(items[0], (nlohmann::json{{"active", true},
                                      {"email", "ann@example.nl"},
                                      {"id", ann.json["id"]},
                                      {"is_admin", true},
                                      {"username", "Ann"}}));
  // "Ann" comes before "adam" because names sort by byte value, where capitals precede small
  // letters; an order that ignores case would swap the two.
  EXPECT_EQ(items[1]["username"], "adam");
  // The third array element was blank, and a blank e-mail is stored as null.
  EXPECT_EQ(items[1]["email"], nullptr);
  EXPECT_EQ(items[1]["is_admin"], false);
  EXPECT_EQ(items[2]["username"], "chief");

  struct Refusal {
    const char* name;
    const char* body;
    int status;
    const char* key;
  };
  // The cases pin the order of the checks: blank name, then password length, then taken name. The
  // first two bodies break two rules at once, and the earlier rule must give the answer. The third
  // shows that the name is trimmed before it is compared, so "Ann " collides with "Ann".
  const Refusal refusals[] = {
      {"blank name before short password", R"({"username":" \t","password":"short"})", 400, "error.user.name_required"},
      {"short password before taken name", R"({"username":"Ann","password":"1234567"})", 400,
       "error.user.password_weak"},
      {"taken name, trimmed", R"({"username":"Ann ","password":"12345678"})", 409, "error.already_exists"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto reply = call(server, "POST", "/api/v1/users", chief, r.body);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.json, error_key(r.key));
  }

  const std::string ann_id = ann.json["id"];
  // The password is too short as well, so this answer shows that the user is looked up before the
  // password is judged.
  EXPECT_EQ(call(server, "POST", "/api/v1/users/nobody/password", chief, R"({"password":"short"})").json,
            error_key("error.not_found"));
  EXPECT_EQ(call(server, "POST", "/api/v1/users/" + ann_id + "/password", chief, R"({"password":"short"})").json,
            error_key("error.user.password_weak"));
  auto reset = call(server, "POST", "/api/v1/users/" + ann_id + "/password", chief, R"({"password":"new secret"})");
  EXPECT_EQ(reset.json, (nlohmann::json{{"status", "password_reset"}}));
  // After the reset the old password must fail and the new one must work, which proves the stored
  // credential was really replaced.
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/login", "", R"({"username":"Ann","password":"12345678"})").status, 401);
  EXPECT_EQ(call(server, "POST", "/api/v1/auth/login", "", R"({"username":"Ann","password":"new secret"})").status,
            200);
}

TEST(Users, UpdateChangesOnlyWhatTheBodyNames) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  const std::string clerk = server.session("clerk", false);
  const std::string id = user_of(server, clerk);
  const std::string path = "/api/v1/users/" + id;
  // Reads the user afresh through the list on every call, so each check sees what was stored and
  // not what the update answered. Yields a null json when the user is not listed.
  auto row = [&] {
    const auto list = call(server, "GET", "/api/v1/users", chief);
    for (const auto& item : list.json["items"]) {
      if (item["id"] == id) return item;
    }
    return nlohmann::json();
  };

  EXPECT_EQ(call(server, "PUT", path, chief, R"({"email":"  c@example.nl "})").json,
            (nlohmann::json{{"status", "updated"}}));
  EXPECT_EQ(row()["email"], "c@example.nl");
  // An empty object is a valid update that changes nothing.
  EXPECT_EQ(call(server, "PUT", path, chief, "{}").status, 200);
  EXPECT_EQ(call(server, "PUT", path, chief, R"({"email":null})").status, 200);
  // An explicit null counts as a field that was not named, so the address stays.
  EXPECT_EQ(row()["email"], "c@example.nl");
  EXPECT_EQ(call(server, "PUT", path, chief, R"({"email":"   ","is_admin":true})").status, 200);
  // A blank string, unlike null, clears the address.
  EXPECT_EQ(row()["email"], nullptr);
  EXPECT_EQ(row()["is_admin"], true);

  // Deactivation closes the user's sessions; reactivation opens them again.
  EXPECT_EQ(call(server, "PUT", path, chief, R"({"active":false})").status, 200);
  // The clerk became an administrator just above; chief is still an active one, so the
  // last-administrator rule does not block the deactivation.
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", clerk).status, 401);
  EXPECT_EQ(call(server, "PUT", path, chief, R"({"active":true})").status, 200);
  // The same token works again, so deactivation must leave the session row in place and refuse it
  // just as long as the account is inactive.
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", clerk).status, 200);

  // Deletion removes the sessions with the account.
  EXPECT_EQ(call(server, "DELETE", path, chief).json, (nlohmann::json{{"status", "deleted"}}));
  EXPECT_EQ(call(server, "GET", "/api/v1/auth/me", clerk).json, error_key("error.unauthorized"));
  EXPECT_EQ(call(server, "DELETE", path, chief).json, error_key("error.not_found"));
  // Even an empty update, which would change nothing, reports an unknown user.
  EXPECT_EQ(call(server, "PUT", path, chief, "{}").json, error_key("error.not_found"));
}

// Who may be demoted, deactivated or deleted. "A" is the caller (in single-user mode there
// is none); "B" is a second user whose rights and state each case sets.
TEST(Users, LastAdministratorAndOwnAccountRules) {
  struct Case {
    const char* name;
    bool single_user;
    bool b_admin;
    bool b_active;
    const char* target;  // "A" or "B"
    const char* method;
    const char* body;
    const char* key;  // nullptr: succeeds
  };
  // The count of active administrators decides, not whether the target is part of it: with B an
  // inactive administrator the count is 1, and changing B is refused although A would remain. A
  // target without administrator rights skips the count. On one's own account the self rules
  // answer even with two administrators, but setting flags to true is allowed. Without a caller,
  // in single-user mode, the self rules fall away and the count alone decides.
  const Case cases[] = {
      {"demote B, only A active", false, true, false, "B", "PUT", R"({"is_admin":false})", "error.user.last_admin"},
      {"deactivate B, only A active", false, true, false, "B", "PUT", R"({"active":false})", "error.user.last_admin"},
      {"delete B, only A active", false, true, false, "B", "DELETE", "", "error.user.last_admin"},
      {"demote B, two active", false, true, true, "B", "PUT", R"({"is_admin":false})", nullptr},
      {"deactivate B, two active", false, true, true, "B", "PUT", R"({"active":false})", nullptr},
      {"delete B, two active", false, true, true, "B", "DELETE", "", nullptr},
      {"demote a non-admin reads no count", false, false, true, "B", "PUT", R"({"is_admin":false})", nullptr},
      {"deactivate a non-admin", false, false, true, "B", "PUT", R"({"active":false})", nullptr},

      {"own demotion", false, true, true, "A", "PUT", R"({"is_admin":false})", "error.user.self_change"},
      {"own deactivation", false, true, true, "A", "PUT", R"({"active":false})", "error.user.self_change"},
      {"own deletion", false, true, true, "A", "DELETE", "", "error.user.self_delete"},
      {"own activation, grant and e-mail", false, false, true, "A", "PUT",
       R"({"active":true,"is_admin":true,"email":"a@b"})", nullptr},

      {"single user: demote the only active admin", true, false, true, "A", "PUT", R"({"is_admin":false})",
       "error.user.last_admin"},
      {"single user: deactivate it", true, false, true, "A", "PUT", R"({"active":false})", "error.user.last_admin"},
      {"single user: delete it", true, false, true, "A", "DELETE", "", "error.user.last_admin"},
      {"single user: demote one of two", true, true, true, "A", "PUT", R"({"is_admin":false})", nullptr},
  };
  // Both servers are shared by all cases, so the accounts are cleared at the start of each one.
  TestServer normal;
  TestServer single(build_router(), {.single_user = true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestServer& server = c.single_user ? single : normal;
    clear_accounts(server);
    // A is an administrator in every case, so the count before the request is 1, or 2 when B is an
    // active administrator too.
    const std::string a_token = server.session("a", true);
    const std::string b_token = server.session("b", c.b_admin);
    const std::string a = user_of(server, a_token);
    const std::string b = user_of(server, b_token);
    // Done after the session exists, since the id of B is found through its token.
    if (!c.b_active) set_active(server, b, false);
    const std::string& target = std::string(c.target) == "A" ? a : b;
    const auto before = active_admins(server);

    auto reply = call(server, c.method, "/api/v1/users/" + target, a_token, c.body);
    if (c.key) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json, error_key(c.key));
      // A refusal must leave the number of active administrators as it was.
      EXPECT_EQ(active_admins(server), before);
    } else {
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
    // Holds after success too: deleting B with two active administrators goes from 2 to 1, never
    // to 0.
    EXPECT_GE(active_admins(server), 1);
  }
}

// Two administrators demote (or delete) each other at the same moment: one request must see
// the other's change, so one administrator stays.
TEST(Users, ConcurrentDemotionsLeaveAnActiveAdministrator) {
  struct Case {
    const char* name;
    const char* method;
    const char* body;
  };
  const Case cases[] = {{"demote", "PUT", R"({"is_admin":false})"},
                        {"deactivate", "PUT", R"({"active":false})"},
                        {"delete", "DELETE", ""}};
  // A fresh server for each case, so no account or session of the previous race is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    const std::string a_token = server.session("a", true);
    const std::string b_token = server.session("b", true);
    const std::string a = user_of(server, a_token);
    const std::string b = user_of(server, b_token);

    // Sized before the threads start. Each thread writes its own element and the results are read
    // after both joins, so no lock is needed.
    std::vector<testing::Reply> replies(2);
    {
      // Holding the write lock lets both requests pass their guard and queue up behind it;
      // a check made outside the write would then read the count of two in both.
      auto hold = server.pool().write();
      // The requests cross, A acting on B and B on A, so the rules about one's own account cannot
      // be what refuses them.
      std::thread first([&] { replies[0] = call(server, c.method, "/api/v1/users/" + b, a_token, c.body); });
      std::thread second([&] { replies[1] = call(server, c.method, "/api/v1/users/" + a, b_token, c.body); });
      while (server.pool().writers_waiting() < 2) std::this_thread::yield();
      // Nothing was written; the commit just releases the lock once both requests are waiting. It
      // must precede the joins, because neither thread can finish while the lock is held.
      hold.commit();
      first.join();
      second.join();
    }
    const int ok = (replies[0].status == 200) + (replies[1].status == 200);
    // Two successes would leave no administrator, and none would mean that both were refused
    // although one change was allowed.
    EXPECT_EQ(ok, 1) << replies[0].body << " / " << replies[1].body;
    // A request that came too late for the race meets the other's change in the gate or the
    // guard instead of the count: the guard finds a deactivated or deleted caller's session
    // gone (error.auth_failed) or a demoted caller no administrator (error.forbidden).
    const auto refused = replies[0].status == 200 ? replies[1] : replies[0];
    EXPECT_TRUE(refused.json == error_key("error.user.last_admin") || refused.json == error_key("error.forbidden") ||
                refused.json == error_key("error.unauthorized") || refused.json == error_key("error.auth_failed"))
        << refused.body;
    // The winner removed one of the two administrators and the loser changed nothing.
    EXPECT_EQ(active_admins(server), 1);
  }
}

}  // namespace
}  // namespace kestrune::api
