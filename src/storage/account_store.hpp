// Accounts shared by all companies: users, their sessions and groups. A user is an
// administrator when it belongs to a group named exactly "Admin". A session row stores the
// SHA-256 of the token the client holds, never the token itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct UserSummary {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  bool active = false;
  bool is_admin = false;
};

// Reads the columns id, username, email, active and is_admin of one row.
UserSummary user_summary_from_row(const SQLite::Statement& row);

// Every user with its administrator flag, ordered by username. Throws ApiError::storage.
std::vector<UserSummary> list_users(const Pool& pool);

// Throws ApiError::storage.
std::int64_t count_users(const Pool& pool);

// Creates an active user (and, for an administrator, the group "admin"/"Admin" and the
// membership) in one transaction; returns the new id. Throws ApiError::storage, also for a
// username that exists already (nothing is written then).
std::string insert_user(const Pool& pool, const std::string& username,
                        const std::string& password_hash, const std::optional<std::string>& email,
                        bool admin);

// Whether a user row with this id exists, active or not. Throws ApiError::storage.
bool user_exists(const Pool& pool, const std::string& user_id);

// Whether the user is in a group named "Admin". Throws ApiError::storage.
bool is_admin(const Pool& pool, const std::string& user_id);

// The hash a session token is stored and looked up under: SHA-256, lower-case hex.
std::string session_id_hash(std::string_view token);

// The user of a live session: the row for the token's hash exists, its `expires_at`
// (core::format_rfc3339 text) is after now as text, it is verified, and its user exists and
// is active. Empty otherwise. Throws ApiError::storage.
std::optional<std::string> session_user(const Pool& pool, std::string_view token);

}  // namespace kestrune::storage
