/*
 * Stores users, administrator membership and login sessions through constant SQL statements run in
 * the caller's transaction. Small helpers cover the common shapes (does a row exist, run with one
 * text value, count), and with_storage_errors wraps each database access so that failures surface
 * in one form. Nothing here commits, so changes of several steps, such as deleting a user or
 * granting rights, are whole only if the caller commits or rolls back all of them together. The
 * session functions hash the token before it reaches a statement.
 */
#include "storage/account_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <sodium.h>

#include "core/ids.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// Takes one step: true when there is a first row, false when the result is empty. The columns are
// not read, which is why the queries passed in select a bare 1.
bool any_row(Tx& tx, const char* sql, const std::string& value) {
  return with_storage_errors([&] {
    auto q = tx.statement(sql);
    q.bind(1, value);
    return q.executeStep();
  });
}

// A statement that matches no row is no error, so deleting by an unknown id or token passes
// quietly.
void run(Tx& tx, const char* sql, const std::string& value) {
  with_storage_errors([&] {
    auto q = tx.statement(sql);
    q.bind(1, value);
    q.exec();
  });
}

std::int64_t count(Tx& tx, const char* sql) {
  return with_storage_errors([&] {
    auto q = tx.statement(sql);
    // The step's result is not checked because COUNT(*) without GROUP BY yields exactly one row, 0
    // included. A query that can return no rows does not belong here.
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

// The columns id, username, email, active and is_admin.
UserSummary user_summary_from_row(const SQLite::Statement& row) {
  // Columns are fetched by name, so a query may list them in any order but has to use these names,
  // the alias is_admin included.
  return {row::text(row, "id"), row::text(row, "username"), row::optional_text(row, "email"), row::flag(row, "active"),
          row::flag(row, "is_admin")};
}

}  // namespace

// EXISTS keeps one row per user; a plain join would list a user twice who is in two groups named
// "Admin".
constexpr const char* kListUsers =
    "SELECT u.id, u.username, u.email, u.active, "
    "EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "WHERE ug.user_id = u.id AND g.name = 'Admin') AS is_admin "
    "FROM users u ORDER BY u.username";

std::vector<UserSummary> list_users(Tx& tx) {
  return with_storage_errors([&] {
    auto q = tx.statement(kListUsers);
    std::vector<UserSummary> out;
    while (q.executeStep()) out.push_back(user_summary_from_row(q));
    return out;
  });
}

constexpr const char* kCountUsers = "SELECT COUNT(*) FROM users";

std::int64_t count_users(Tx& tx) { return count(tx, kCountUsers); }

constexpr const char* kInsertUser =
    "INSERT INTO users (id, username, password_hash, email, active) VALUES (?1, ?2, ?3, ?4, 1)";

std::string insert_user(Tx& tx, const std::string& username, const std::string& password_hash,
                        const std::optional<std::string>& email, bool admin) {
  std::string id = core::new_id();
  with_storage_errors([&] {
    auto ins = tx.statement(kInsertUser);
    ins.bind(1, id);
    ins.bind(2, username);
    ins.bind(3, password_hash);
    bind_optional(ins, 4, email);
    ins.exec();
  });
  // The membership names the new user, so the user row goes in first. If this step throws, that
  // row is already inserted and it is up to the caller to roll back.
  if (admin) grant_admin(tx, id);
  return id;
}

constexpr const char* kUserExists = "SELECT 1 FROM users WHERE id = ?1";

bool user_exists(Tx& tx, const std::string& user_id) { return any_row(tx, kUserExists, user_id); }

constexpr const char* kUsernameTaken = "SELECT 1 FROM users WHERE username = ?1";

bool username_taken(Tx& tx, const std::string& username) { return any_row(tx, kUsernameTaken, username); }

constexpr const char* kIsAdmin =
    "SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "WHERE ug.user_id = ?1 AND g.name = 'Admin' LIMIT 1";

bool is_admin(Tx& tx, const std::string& user_id) { return any_row(tx, kIsAdmin, user_id); }

constexpr const char* kCountActiveAdmins =
    "SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "JOIN users u ON u.id = ug.user_id WHERE g.name = 'Admin' AND u.active = 1";

std::int64_t count_active_admins(Tx& tx) { return count(tx, kCountActiveAdmins); }

constexpr const char* kFindLoginUser = "SELECT id, password_hash, active FROM users WHERE username = ?1";

// Inactive users are returned too, with their flag, and the password is not checked here: both
// decisions are the caller's.
std::optional<LoginUser> find_login_user(Tx& tx, const std::string& username) {
  return with_storage_errors([&]() -> std::optional<LoginUser> {
    auto q = tx.statement(kFindLoginUser);
    q.bind(1, username);
    if (!q.executeStep()) return std::nullopt;
    return LoginUser{row::text(q, "id"), row::text(q, "password_hash"), row::flag(q, "active")};
  });
}

constexpr const char* kUsernameOf = "SELECT username FROM users WHERE id = ?1";

std::optional<std::string> username_of(Tx& tx, const std::string& user_id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto q = tx.statement(kUsernameOf);
    q.bind(1, user_id);
    if (!q.executeStep()) return std::nullopt;
    return row::text(q, "username");
  });
}

// Parameters are bound by number, not by position: the id is ?1 although it stands last in the
// text.
constexpr const char* kSetPasswordHash = "UPDATE users SET password_hash = ?2 WHERE id = ?1";

void set_password_hash(Tx& tx, const std::string& user_id, const std::string& hash) {
  with_storage_errors([&] {
    auto q = tx.statement(kSetPasswordHash);
    q.bind(1, user_id);
    q.bind(2, hash);
    q.exec();
  });
}

constexpr const char* kSetEmail = "UPDATE users SET email = ?2 WHERE id = ?1";

void set_user_email(Tx& tx, const std::string& user_id, const std::optional<std::string>& email) {
  with_storage_errors([&] {
    auto q = tx.statement(kSetEmail);
    q.bind(1, user_id);
    // No value and an empty string both become NULL, so this update never stores an empty address.
    bind_optional(q, 2, email && !email->empty() ? email : std::nullopt);
    q.exec();
  });
}

constexpr const char* kSetActive = "UPDATE users SET active = ?2 WHERE id = ?1";

// Session rows are left alone. session_user ignores them while the user is inactive, and those
// that have not expired by then work again once the user is reactivated.
void set_user_active(Tx& tx, const std::string& user_id, bool active) {
  with_storage_errors([&] {
    auto q = tx.statement(kSetActive);
    q.bind(1, user_id);
    bind_flag(q, 2, active);
    q.exec();
  });
}

constexpr const char* kEnsureAdminGroup = "INSERT OR IGNORE INTO groups (id, name) VALUES ('admin', 'Admin')";
constexpr const char* kJoinAdminGroup = "INSERT OR IGNORE INTO user_groups (user_id, group_id) VALUES (?1, 'admin')";

// The group has to exist before a membership can point at it. OR IGNORE in both statements lets
// the pair run again for a user who has already joined.
void grant_admin(Tx& tx, const std::string& user_id) {
  with_storage_errors([&] { tx.db().exec(kEnsureAdminGroup); });
  run(tx, kJoinAdminGroup, user_id);
}

// Matches the group by id, whereas is_admin matches by name: a member of another group named
// "Admin" remains an administrator.
constexpr const char* kLeaveAdminGroup = "DELETE FROM user_groups WHERE user_id = ?1 AND group_id = 'admin'";

void revoke_admin(Tx& tx, const std::string& user_id) { run(tx, kLeaveAdminGroup, user_id); }

constexpr const char* kDeleteUserSessions = "DELETE FROM sessions WHERE user_id = ?1";
constexpr const char* kDeleteMemberships = "DELETE FROM user_groups WHERE user_id = ?1";
constexpr const char* kDeleteUser = "DELETE FROM users WHERE id = ?1";

// Sessions and memberships point at the user, so they go first; at no step is one left without its
// user.
void delete_user(Tx& tx, const std::string& user_id) {
  run(tx, kDeleteUserSessions, user_id);
  run(tx, kDeleteMemberships, user_id);
  run(tx, kDeleteUser, user_id);
}

// The hash takes no salt, so the same token always gives the same text, which lets it serve as the
// key of the session row.
std::string session_id_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  // Two hex digits for each of the 32 digest bytes and the terminator that sodium_bin2hex writes:
  // 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Writes verified as 1, which kSessionUser demands before it accepts a session.
constexpr const char* kInsertSession =
    "INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, 1)";

void insert_session(Tx& tx, std::string_view token, const std::string& user_id, const std::string& expires_at) {
  with_storage_errors([&] {
    auto q = tx.statement(kInsertSession);
    q.bind(1, session_id_hash(token));
    q.bind(2, user_id);
    q.bind(3, expires_at);
    q.exec();
  });
}

constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE id = ?1";

void delete_session(Tx& tx, std::string_view token) { run(tx, kDeleteSession, session_id_hash(token)); }

// Times are compared as text, which follows time order only while both sides use the same form.
// The comparison is strict: a session whose `expires_at` equals `now` is already over. The join
// also drops sessions whose user row is gone.
constexpr const char* kSessionUser =
    "SELECT s.user_id FROM sessions s JOIN users u ON u.id = s.user_id "
    "WHERE s.id = ?1 AND s.expires_at > ?2 AND u.active = 1 AND s.verified = 1";

std::optional<std::string> session_user(Tx& tx, std::string_view token, const std::string& now) {
  const std::string hashed = session_id_hash(token);
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto q = tx.statement(kSessionUser);
    q.bind(1, hashed);
    q.bind(2, now);
    // An expired session, an unknown token and an inactive user all look alike to the caller.
    // Expired rows are passed over, not deleted.
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

}  // namespace kestrune::storage
