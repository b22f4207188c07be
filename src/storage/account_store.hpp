// Accounts shared by all companies: users, their sessions and groups. A user is an
// administrator when it belongs to a group named exactly "Admin"; rights are granted and
// revoked through the group with id "admin". A session row stores the SHA-256 of the token the
// client holds, never the token itself, so a copy of the database opens no session.
//
// Every function runs in the caller's transaction and throws ApiError::storage on a database
// failure. The checks that keep at least one active administrator read and write in one write
// transaction, so two concurrent demotions are judged one after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct UserSummary {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  bool active = false;
  bool is_admin = false;
};

struct LoginUser {
  std::string id;
  std::string password_hash;  // PHC string
  bool active = false;
};

// Every user with its administrator flag, ordered by username.
std::vector<UserSummary> list_users(Tx& tx);
std::int64_t count_users(Tx& tx);

// Creates an active user under a fresh id (and, for an administrator, the group
// "admin"/"Admin" and the membership); returns the id. A username that exists already fails.
std::string insert_user(Tx& tx, const std::string& username, const std::string& password_hash,
                        const std::optional<std::string>& email, bool admin);

// Whether a user row with this id exists, active or not.
bool user_exists(Tx& tx, const std::string& user_id);
// Whether a user has exactly this name.
bool username_taken(Tx& tx, const std::string& username);
// Whether the user is in a group named "Admin".
bool is_admin(Tx& tx, const std::string& user_id);
// Active users that belong to a group named "Admin".
std::int64_t count_active_admins(Tx& tx);
// The user with exactly this name (byte for byte), or empty.
std::optional<LoginUser> find_login_user(Tx& tx, const std::string& username);
// The user name of a user id, or empty when no such user exists.
std::optional<std::string> username_of(Tx& tx, const std::string& user_id);

// Replaces the stored password hash; an unknown id changes nothing.
void set_password_hash(Tx& tx, const std::string& user_id, const std::string& hash);
// An empty `email` stores NULL.
void set_user_email(Tx& tx, const std::string& user_id, const std::optional<std::string>& email);
void set_user_active(Tx& tx, const std::string& user_id, bool active);
// Creates the group "admin"/"Admin" when missing and joins it; joining twice changes nothing.
void grant_admin(Tx& tx, const std::string& user_id);
// Leaves the group "admin"; other groups named "Admin" are kept.
void revoke_admin(Tx& tx, const std::string& user_id);
// Removes the user with its sessions and group memberships.
void delete_user(Tx& tx, const std::string& user_id);

// The hash a session token is stored and looked up under: SHA-256, lower-case hex.
std::string session_id_hash(std::string_view token);

// Stores a verified session for `token` that ends at `expires_at` (time stamp text).
void insert_session(Tx& tx, std::string_view token, const std::string& user_id, const std::string& expires_at);
// Ends the session of `token`; an unknown token changes nothing.
void delete_session(Tx& tx, std::string_view token);

// The user of a live session: the row for the token's hash exists, its `expires_at`
// (core::format_rfc3339 text) is after `now` (the same text form), it is verified, and its
// user exists and is active. Empty otherwise.
std::optional<std::string> session_user(Tx& tx, std::string_view token, const std::string& now);

}  // namespace kestrune::storage
