// User accounts and sessions: login and logout, the session checks of the gate, and the
// administrators' changes to users. A user is an administrator through a group named "Admin";
// at least one active administrator always remains.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "domain/records/accounts.hpp"
#include "service/login_throttle.hpp"
#include "storage/account_store.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::accounts {

using storage::UserSummary;

struct LoginResult {
  std::string session_id;  // the token the client sends back; only its hash is stored
  bool is_admin = false;
};

// Checks the attempt against `throttle` before anything is looked up (ApiError::rate_limited
// "login"), then the name (trimmed), the account's active flag and the password: each failure
// is one and the same ApiError::auth_failed "login". A success resets the throttle and opens
// a session of the setting `session_duration_hours` from `clock`'s now.
LoginResult login(const storage::Pool& pool, LoginThrottle& throttle, const core::Clock& clock,
                  const domain::LoginBody& body);

// Ends the session of `token`; a failure to delete it is dropped.
void logout(const storage::Pool& pool, const std::string& token) noexcept;

// The user of a live session of `token` at `clock`'s now, or empty. Throws ApiError::storage.
std::optional<std::string> session_user(const storage::Pool& pool, const core::Clock& clock, const std::string& token);

// Whether the user is an administrator; a failed lookup counts as not.
bool is_admin_or_false(const storage::Pool& pool, const std::string& user_id) noexcept;

// The name of the user, or empty when it is gone. Throws ApiError::storage.
std::optional<std::string> username_of(const storage::Pool& pool, const std::string& user_id);

// Every user, ordered by username.
std::vector<UserSummary> list_users(const storage::Pool& pool);

// Creates an active user: name trimmed (ApiError::validation "error.user.name_required"
// when empty), password of at least 8 bytes ("error.user.password_weak"), a name not taken
// (ApiError::already_exists), e-mail trimmed, blank stored as none. Returns the new id.
std::string create_user(const storage::Pool& pool, const domain::UserCreateBody& body);

// Replaces the password of an existing user (ApiError::not_found "User"), with the strength
// rule of create_user.
void set_password(const storage::Pool& pool, const std::string& user_id, const std::string& password);

// Applies the body's changes to a user (ApiError::not_found "User"). `caller` (none in
// single-user mode) may not demote or deactivate itself ("error.user.self_change"); demoting or
// deactivating an administrator needs a second active one ("error.user.last_admin").
void update_user(const storage::Pool& pool, const std::optional<std::string>& caller, const std::string& user_id,
                 const domain::UserUpdateBody& body);

// Deletes a user with its sessions (ApiError::not_found "User"); not the caller itself
// ("error.user.self_delete"), nor the last active administrator ("error.user.last_admin").
void delete_user(const storage::Pool& pool, const std::optional<std::string>& caller, const std::string& user_id);

// While there is no user at all: creates "admin" in group "Admin" with `configured_password`,
// or with a generated password that is written once to `console` (never to the log). Users
// that cannot be counted make no administrator. Never throws: failures are logged.
void bootstrap_admin(const storage::Pool& pool, const std::optional<std::string>& configured_password,
                     std::ostream& console);

}  // namespace kestrune::service::accounts
