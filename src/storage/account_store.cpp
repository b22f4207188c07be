#include "storage/account_store.hpp"

#include <cstdio>
#include <ctime>

#include <sodium.h>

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

// 32 lower-case hexadecimal digits from 16 random bytes, laid out as a version 4 UUID.
std::string new_user_id() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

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
    std::string id = new_user_id();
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

std::string session_timestamp(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    }
    out += buf;
  }
  return out + "+00:00";
}

std::optional<std::string> session_user(const Pool& pool, std::string_view token) {
  std::string now = session_timestamp(std::chrono::system_clock::now());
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
