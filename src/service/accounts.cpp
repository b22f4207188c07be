/*
 * Carries out the account operations on top of the storage functions: it opens and ends sessions,
 * answers who a session belongs to, and creates, changes and deletes users. Each operation opens
 * its own transactions from the pool, and a change ends in a commit after its checks have passed.
 * login, create_user and set_password do their slow password work before they open a write
 * transaction. update_user and delete_user instead check and change within one write transaction,
 * so the state they checked is the state they change.
 */
#include "service/accounts.hpp"

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/sessions.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service::accounts {

namespace {

constexpr std::size_t kMinPasswordBytes = 8;

// size() counts bytes, not characters: a letter such as "é" counts for two in UTF-8. The password
// is not trimmed, so blanks count as well.
void check_password_strength(const std::string& password) {
  if (password.size() < kMinPasswordBytes) throw core::ApiError::validation("error.user.password_weak");
}

// Demoting, deactivating or deleting an administrator needs a second active one. Read in
// the write transaction that makes the change, so concurrent requests see each other's.
void keep_an_active_admin(storage::Tx& tx) {
  // The count is taken before the change and still includes an active target: 2 leaves one
  // administrator, 1 would leave none.
  if (storage::count_active_admins(tx) < 2) throw core::ApiError::validation("error.user.last_admin");
}

void require_user(storage::Tx& tx, const std::string& user_id) {
  if (!storage::user_exists(tx, user_id)) throw core::ApiError::not_found("User", user_id);
}

}  // namespace

LoginResult login(const storage::Pool& pool, LoginThrottle& throttle, const core::Clock& clock,
                  const domain::LoginBody& body) {
  // Counted before anything is looked up: a refused attempt costs no database work.
  const std::string key = domain::throttle_key(body.username);
  if (!throttle.check(key)) throw core::ApiError::rate_limited("login");

  // Unknown name, inactive account and wrong password give one and the same answer.
  const auto user = [&] {
    // The lambda ends this read transaction before the password is checked, so none stays open
    // during the Argon2 run.
    auto tx = pool.read();
    return storage::find_login_user(tx, std::string(core::trim_white_space(body.username)));
  }();
  if (!user || !user->active) {
    // The same Argon2 run as for a real account, so the answer time tells no names.
    core::verify_decoy_password(body.password);
    throw core::ApiError::auth_failed("login");
  }
  if (!core::verify_password(body.password, user->password_hash)) throw core::ApiError::auth_failed("login");
  // Reached only with the right password; every failure above leaves the counted attempts
  // standing.
  throttle.reset(key);

  LoginResult result;
  result.session_id = core::new_id();
  {
    auto tx = pool.write();
    // Read at each login, with "24" when the setting is absent. The expiry is stored with the
    // session, so a later change of the setting affects new sessions only.
    const auto hours =
        domain::session_lifetime_hours(storage::get_setting(tx, "default", "session_duration_hours", "24"));
    storage::insert_session(tx, result.session_id, user->id, domain::session_expiry_text(clock.now(), hours));
    tx.commit();
  }
  // Asked after the commit, in a transaction of its own: a failed lookup leaves the login valid
  // and reports the user as no administrator.
  result.is_admin = is_admin_or_false(pool, user->id);
  return result;
}

// An exception leaving a noexcept function would end the program, so the failure is caught and
// logged here.
void logout(const storage::Pool& pool, const std::string& token) noexcept {
  try {
    auto tx = pool.write();
    storage::delete_session(tx, token);
    tx.commit();
  } catch (const std::exception& e) {
    // The answer is the same either way, but the session stays live until it expires.
    core::log_target(core::kMainLog)->warn("logout: session not ended: {}", e.what());
  }
}

std::optional<std::string> session_user(const storage::Pool& pool, const core::Clock& clock, const std::string& token) {
  auto tx = pool.read();
  // The current time is passed along as text, so a session's expiry is judged by the given clock.
  return storage::session_user(tx, token, core::format_rfc3339(clock.now()));
}

bool is_admin_or_false(const storage::Pool& pool, const std::string& user_id) noexcept {
  try {
    auto tx = pool.read();
    return storage::is_admin(tx, user_id);
  } catch (const std::exception& e) {
    // Not knowing grants nothing: the user counts as no administrator.
    core::log_target(core::kMainLog)->warn("administrator check failed: {}", e.what());
    return false;
  }
}

std::optional<std::string> username_of(const storage::Pool& pool, const std::string& user_id) {
  auto tx = pool.read();
  return storage::username_of(tx, user_id);
}

std::vector<UserSummary> list_users(const storage::Pool& pool) {
  auto tx = pool.read();
  return storage::list_users(tx);
}

std::string create_user(const storage::Pool& pool, const domain::UserCreateBody& body) {
  const std::string username(core::trim_white_space(body.username));
  if (username.empty()) throw core::ApiError::validation("error.user.name_required");
  check_password_strength(body.password);
  std::optional<std::string> email;
  if (body.email) {
    const auto trimmed = core::trim_white_space(*body.email);
    if (!trimmed.empty()) email = std::string(trimmed);
  }
  // Hashed before the write lock is taken: it takes a noticeable while.
  const std::string hash = core::hash_password(body.password);
  auto tx = pool.write();
  // Looked up in the transaction that inserts, so two requests for the same name cannot both find
  // it free.
  if (storage::username_taken(tx, username)) throw core::ApiError::already_exists("User", username);
  const std::string id = storage::insert_user(tx, username, hash, email, body.is_admin);
  tx.commit();
  return id;
}

void set_password(const storage::Pool& pool, const std::string& user_id, const std::string& password) {
  {
    // An unknown user is reported before the password is judged or hashed. The scope closes this
    // transaction before the slow hashing starts.
    auto tx = pool.read();
    require_user(tx, user_id);
  }
  check_password_strength(password);
  const std::string hash = core::hash_password(password);
  auto tx = pool.write();
  storage::set_password_hash(tx, user_id, hash);
  tx.commit();
}

void update_user(const storage::Pool& pool, const std::optional<std::string>& caller, const std::string& user_id,
                 const domain::UserUpdateBody& body) {
  auto tx = pool.write();
  require_user(tx, user_id);
  // Without a caller, as in single-user mode, no change counts as one on oneself.
  const bool on_self = caller && *caller == user_id;
  // A failed lookup throws and refuses the change: read as "not an administrator" it would skip
  // the guard below.
  const bool target_admin = storage::is_admin(tx, user_id);
  // Comparing the optional with false holds only for a given false; an absent field compares
  // unequal. `!body.is_admin` would instead test for absence. Sending false for a user who is no
  // administrator is not a demotion, so it passes even on oneself.
  const bool demote = body.is_admin == false && target_admin;
  const bool deactivate = body.active == false;
  if ((demote || deactivate) && on_self) throw core::ApiError::validation("error.user.self_change");
  if (target_admin && (body.is_admin == false || body.active == false)) keep_an_active_admin(tx);

  // Only the fields present in the body are written, and the single commit makes them take effect
  // together.
  if (body.email) storage::set_user_email(tx, user_id, std::string(core::trim_white_space(*body.email)));
  if (body.active) storage::set_user_active(tx, user_id, *body.active);
  if (body.is_admin) {
    if (*body.is_admin) {
      storage::grant_admin(tx, user_id);
    } else {
      storage::revoke_admin(tx, user_id);
    }
  }
  tx.commit();
}

void delete_user(const storage::Pool& pool, const std::optional<std::string>& caller, const std::string& user_id) {
  auto tx = pool.write();
  require_user(tx, user_id);
  // Tested before the administrator count, so a sole administrator who deletes itself gets
  // "self_delete" and not "last_admin".
  if (caller && *caller == user_id) throw core::ApiError::validation("error.user.self_delete");
  // Calls storage::is_admin and not is_admin_or_false: a failed lookup has to stop the deletion,
  // where false would skip the guard.
  if (storage::is_admin(tx, user_id)) keep_an_active_admin(tx);
  storage::delete_user(tx, user_id);
  tx.commit();
}

void bootstrap_admin(const storage::Pool& pool, const std::optional<std::string>& configured_password,
                     std::ostream& console) {
  auto log = core::log_target(core::kMainLog);
  const bool generated = !configured_password.has_value();
  std::string password;
  try {
    // Declared outside the inner try so that the count and the insert share one write transaction;
    // no other writer can add a user in between. The nested try blocks give each failing step its
    // own log message.
    std::optional<storage::Tx> tx;
    std::int64_t users = 0;
    try {
      tx.emplace(pool.write());
      users = storage::count_users(*tx);
    } catch (const core::ApiError& e) {
      // Without a count an administrator could be added beside existing accounts.
      log->error("Kon gebruikers niet tellen, geen admin-account aangemaakt: {}", e.text());
      return;
    }
    // Any existing user ends the bootstrap, administrator or not, with nothing written.
    if (users != 0) return;
    password = generated ? core::random_password() : *configured_password;
    std::string hash;
    try {
      hash = core::hash_password(password);
    } catch (const core::ApiError& e) {
      log->error("Kon admin-wachtwoord niet hashen: {}", e.text());
      return;
    }
    storage::insert_user(*tx, "admin", hash, std::nullopt, true);
    tx->commit();
  } catch (const core::ApiError& e) {
    log->error("Kon admin-account niet aanmaken: {}", e.text());
    return;
  }
  // Comes after the commit, so a password is shown only for an account that exists. A configured
  // password is not printed, as whoever set it knows it already.
  log->warn("Eerste start: admin-account 'admin' aangemaakt; wijzig het wachtwoord na inloggen");
  if (generated) {
    console << "Eerste start: admin-account aangemaakt \xE2\x80\x94 gebruiker 'admin', wachtwoord '" << password
            << "'. Wijzig dit na inloggen." << std::endl;
  }
}

}  // namespace kestrune::service::accounts
