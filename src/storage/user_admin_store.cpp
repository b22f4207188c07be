/*
 * Runs the SQL behind account administration, with names and ids bound as parameters.
 * username_taken and set_password_hash borrow a pooled connection for one statement; the others
 * work on the caller's Tx, so a check there sees earlier changes of the same transaction, and the
 * caller decides whether they last.
 */
#include "storage/user_admin_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kUsernameTaken = "SELECT 1 FROM users WHERE username = ?1";
constexpr const char* kSetPasswordHash = "UPDATE users SET password_hash = ?2 WHERE id = ?1";
constexpr const char* kUserExists = "SELECT 1 FROM users WHERE id = ?1";
// Looks at membership alone, not at users.active: with one active and one inactive member of a
// single group Admin, both pass here while kCountActiveAdmins yields 1.
constexpr const char* kIsAdmin =
    "SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "WHERE ug.user_id = ?1 AND g.name = 'Admin' LIMIT 1";
constexpr const char* kCountActiveAdmins =
    "SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "JOIN users u ON u.id = ug.user_id WHERE g.name = 'Admin' AND u.active = 1";
constexpr const char* kSetEmail = "UPDATE users SET email = ?2 WHERE id = ?1";
constexpr const char* kSetActive = "UPDATE users SET active = ?2 WHERE id = ?1";
constexpr const char* kEnsureAdminGroup = "INSERT OR IGNORE INTO groups (id, name) VALUES ('admin', 'Admin')";
constexpr const char* kJoinAdminGroup =
    "INSERT OR IGNORE INTO user_groups (user_id, group_id) VALUES (?1, 'admin')";
constexpr const char* kLeaveAdminGroup = "DELETE FROM user_groups WHERE user_id = ?1 AND group_id = 'admin'";
constexpr const char* kDeleteSessions = "DELETE FROM sessions WHERE user_id = ?1";
constexpr const char* kDeleteMemberships = "DELETE FROM user_groups WHERE user_id = ?1";
constexpr const char* kDeleteUser = "DELETE FROM users WHERE id = ?1";

// True when the query yields at least one row. The row's value is not read, so the queries passed
// here select a constant.
bool any_row(SQLite::Database& db, const char* sql, const std::string& id) {
  SQLite::Statement q(db, sql);
  q.bind(1, id);
  return q.executeStep();
}

void run(SQLite::Database& db, const char* sql, const std::string& id) {
  SQLite::Statement q(db, sql);
  q.bind(1, id);
  q.exec();
}

}  // namespace

bool username_taken(const Pool& pool, const std::string& username) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    return any_row(lease.db(), kUsernameTaken, username);
  });
}

void set_password_hash(const Pool& pool, const std::string& user_id, const std::string& hash) {
  with_storage_errors([&] {
    auto lease = pool.acquire();
    // Declared after the lease, so the statement is finalized before the lease ends.
    SQLite::Statement q(lease.db(), kSetPasswordHash);
    q.bind(1, user_id);
    q.bind(2, hash);
    q.exec();
  });
}

bool user_exists(Tx& tx, const std::string& user_id) {
  return with_storage_errors([&] { return any_row(tx.db(), kUserExists, user_id); });
}

bool is_admin(Tx& tx, const std::string& user_id) {
  return with_storage_errors([&] { return any_row(tx.db(), kIsAdmin, user_id); });
}

std::int64_t count_active_admins(Tx& tx) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kCountActiveAdmins);
    // COUNT(*) without GROUP BY yields a row even when nothing matches, so the column is read
    // without testing the step; no match gives 0.
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

void set_user_email(Tx& tx, const std::string& user_id, const std::optional<std::string>& email) {
  with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kSetEmail);
    q.bind(1, user_id);
    if (email && !email->empty()) {
      q.bind(2, *email);
    } else {
      // Reached for nullopt and for an empty text alike; bind without a value binds NULL.
      q.bind(2);
    }
    q.exec();
  });
}

void set_user_active(Tx& tx, const std::string& user_id, bool active) {
  with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kSetActive);
    q.bind(1, user_id);
    q.bind(2, active ? 1 : 0);
    q.exec();
  });
}

void grant_admin(Tx& tx, const std::string& user_id) {
  with_storage_errors([&] {
    tx.db().exec(kEnsureAdminGroup);
    run(tx.db(), kJoinAdminGroup, user_id);
  });
}

void revoke_admin(Tx& tx, const std::string& user_id) {
  with_storage_errors([&] { run(tx.db(), kLeaveAdminGroup, user_id); });
}

void delete_user(Tx& tx, const std::string& user_id) {
  with_storage_errors([&] {
    // Rows that refer to the user go before the user's own row, which enforced foreign keys could
    // otherwise refuse to delete. A failure midway leaves the earlier deletes for the caller's
    // transaction to undo.
    run(tx.db(), kDeleteSessions, user_id);
    run(tx.db(), kDeleteMemberships, user_id);
    run(tx.db(), kDeleteUser, user_id);
  });
}

}  // namespace kestrune::storage
