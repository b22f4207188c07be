// Logins and sessions. The client holds the session token; `sessions.id` stores only its
// SHA-256 (session_id_hash), so a copy of the database opens no session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct LoginUser {
  std::string id;
  std::string password_hash;  // PHC string
  bool active = false;
};

// The user with exactly this name (byte for byte), or empty. Throws ApiError::storage.
std::optional<LoginUser> find_login_user(const Pool& pool, const std::string& username);

// Stores a verified session for `token` that ends at `expires_at` (time stamp text).
// Throws ApiError::storage.
void insert_session(const Pool& pool, std::string_view token, const std::string& user_id,
                    const std::string& expires_at);

// Ends the session of `token`; an unknown token changes nothing. Throws ApiError::storage.
void delete_session(const Pool& pool, std::string_view token);

// The user name of a user id, or empty when no such user exists. Throws ApiError::storage.
std::optional<std::string> username_of(const Pool& pool, const std::string& user_id);

}  // namespace kestrune::storage
