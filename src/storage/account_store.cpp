#include "storage/account_store.hpp"

#include <sodium.h>

#include "core/ids.hpp"
#include "core/time.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kListUsers =
    "SELECT u.id, u.username, u.email, u.active, "
    "EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "WHERE ug.user_id = u.id AND g.name = 'Admin') AS is_admin "
    "FROM users u ORDER BY u.username";
constexpr const char* kCountUsers = "SELECT COUNT(*) FROM users";
constexpr const char* kInsertUser =
    "INSERT INTO users (id, username, password_hash, email, active) VALUES (?1, ?2, ?3, ?4, 1)";
constexpr const char* kEnsureAdminGroup = "INSERT OR IGNORE INTO groups (id, name) VALUES ('admin', 'Admin')";
constexpr const char* kJoinAdminGroup =
    "INSERT OR IGNORE INTO user_groups (user_id, group_id) VALUES (?1, 'admin')";
constexpr const char* kUserExists = "SELECT 1 FROM users WHERE id = ?1";
constexpr const char* kIsAdmin =
    "SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
    "WHERE ug.user_id = ?1 AND g.name = 'Admin' LIMIT 1";
constexpr const char* kSessionUser =
    "SELECT s.user_id FROM sessions s JOIN users u ON u.id = s.user_id "
    "WHERE s.id = ?1 AND s.expires_at > ?2 AND u.active = 1 AND s.verified = 1";

bool exists(const Pool& pool, const char* sql, const std::string& id) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), sql);
    q.bind(1, id);
    return q.executeStep();
  });
}

}  // namespace

UserSummary user_summary_from_row(const SQLite::Statement& row) {
  UserSummary u;
  u.id = row.getColumn("id").getString();
  u.username = row.getColumn("username").getString();
  auto email = row.getColumn("email");
  if (!email.isNull()) u.email = email.getString();
  u.active = row.getColumn("active").getInt64() != 0;
  u.is_admin = row.getColumn("is_admin").getInt64() != 0;
  return u;
}

std::vector<UserSummary> list_users(const Pool& pool) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kListUsers);
    std::vector<UserSummary> out;
    while (q.executeStep()) out.push_back(user_summary_from_row(q));
    return out;
  });
}

std::int64_t count_users(const Pool& pool) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kCountUsers);
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

std::string insert_user(const Pool& pool, const std::string& username,
                        const std::string& password_hash, const std::optional<std::string>& email,
                        bool admin) {
  return with_storage_errors([&] {
    std::string id = core::new_id();
    auto tx = pool.write();
    SQLite::Statement ins(tx.db(), kInsertUser);
    ins.bind(1, id);
    ins.bind(2, username);
    ins.bind(3, password_hash);
    if (email) {
      ins.bind(4, *email);
    } else {
      ins.bind(4);
    }
    ins.exec();
    if (admin) {
      tx.db().exec(kEnsureAdminGroup);
      SQLite::Statement join(tx.db(), kJoinAdminGroup);
      join.bind(1, id);
      join.exec();
    }
    tx.commit();
    return id;
  });
}

bool user_exists(const Pool& pool, const std::string& user_id) {
  return exists(pool, kUserExists, user_id);
}

bool is_admin(const Pool& pool, const std::string& user_id) { return exists(pool, kIsAdmin, user_id); }

std::string session_id_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::optional<std::string> session_user(const Pool& pool, std::string_view token) {
  std::string now = core::now_rfc3339();
  std::string hashed = session_id_hash(token);
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kSessionUser);
    q.bind(1, hashed);
    q.bind(2, now);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

}  // namespace kestrune::storage
