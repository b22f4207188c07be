/*
 * Looks up users for login and writes or removes their sessions. Each function takes its own lease
 * from the pool and runs one statement, rather than joining a caller's transaction. Both session
 * functions hash the token the same way before touching the table, so the row written at login is
 * the one removed at logout.
 */
#include "storage/session_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/account_store.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kFindLoginUser = "SELECT id, password_hash, active FROM users WHERE username = ?1";
// `verified` is fixed at 1 here. As a plain insert, a constraint conflict raises an error instead
// of replacing a session.
constexpr const char* kInsertSession =
    "INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, 1)";
constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE id = ?1";
constexpr const char* kUsernameOf = "SELECT username FROM users WHERE id = ?1";

}  // namespace

// Inactive users are returned as well, and no password is checked here: the caller must test
// `active` and verify the hash before it creates a session.
std::optional<LoginUser> find_login_user(const Pool& pool, const std::string& username) {
  return with_storage_errors([&]() -> std::optional<LoginUser> {
    auto lease = pool.acquire();
    // Declared after the lease, so the statement is finalized before the connection goes back.
    SQLite::Statement q(lease.db(), kFindLoginUser);
    q.bind(1, username);
    if (!q.executeStep()) return std::nullopt;
    return LoginUser{row::text(q, "id"), row::text(q, "password_hash"), row::flag(q, "active")};
  });
}

void insert_session(const Pool& pool, std::string_view token, const std::string& user_id,
                    const std::string& expires_at) {
  with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kInsertSession);
    q.bind(1, session_id_hash(token));
    q.bind(2, user_id);
    q.bind(3, expires_at);
    q.exec();
  });
}

// The number of deleted rows is dropped, so a caller cannot tell an ended session from an unknown
// token.
void delete_session(const Pool& pool, std::string_view token) {
  with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kDeleteSession);
    q.bind(1, session_id_hash(token));
    q.exec();
  });
}

std::optional<std::string> username_of(const Pool& pool, const std::string& user_id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kUsernameOf);
    q.bind(1, user_id);
    if (!q.executeStep()) return std::nullopt;
    return row::text(q, "username");
  });
}

}  // namespace kestrune::storage
