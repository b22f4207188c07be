// Changes to user accounts by administrators. The checks that keep at least one active
// administrator read and write in the caller's write transaction (`Tx`), so that two
// concurrent demotions or deletions are judged one after the other, never both against the
// same count. Administrator rights are granted and revoked through the group with id
// "admin"; a user counts as administrator through any group named "Admin".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// Whether a user has exactly this name. Throws ApiError::storage.
bool username_taken(const Pool& pool, const std::string& username);

// Replaces the stored password hash; an unknown id changes nothing. Throws ApiError::storage.
void set_password_hash(const Pool& pool, const std::string& user_id, const std::string& hash);

// The following run inside `tx` and throw ApiError::storage on failure.

bool user_exists(Tx& tx, const std::string& user_id);
bool is_admin(Tx& tx, const std::string& user_id);
// Active users that belong to a group named "Admin".
std::int64_t count_active_admins(Tx& tx);

// An empty `email` stores NULL.
void set_user_email(Tx& tx, const std::string& user_id, const std::optional<std::string>& email);
void set_user_active(Tx& tx, const std::string& user_id, bool active);
// Creates the group "admin"/"Admin" when missing and joins it; joining twice changes nothing.
void grant_admin(Tx& tx, const std::string& user_id);
// Leaves the group "admin"; other groups named "Admin" are kept.
void revoke_admin(Tx& tx, const std::string& user_id);
// Removes the user with its sessions and group memberships.
void delete_user(Tx& tx, const std::string& user_id);

}  // namespace kestrune::storage
