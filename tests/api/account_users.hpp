// Accounts for the tests of the account routes: users with a real password hash, and the user
// behind a session.
#pragma once

#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "api/api_fixture.hpp"
#include "core/secrets.hpp"
#include "storage/account_store.hpp"

namespace kestrune::api::testing {

// A user with a real password hash; returns its id.
inline std::string add_user(const TestServer& server, const std::string& username, const std::string& password,
                            bool admin, bool active = true) {
  auto id = server.write([&](storage::Tx& tx) {
    return storage::insert_user(tx, username, core::hash_password(password), std::nullopt, admin);
  });
  if (!active) {
    auto lease = server.pool().acquire();
    SQLite::Statement q(lease.db(), "UPDATE users SET active = 0 WHERE id = ?1");
    q.bind(1, id);
    q.exec();
  }
  return id;
}

// The user id of the session `token` (made by TestServer::session).
inline std::string user_of(const TestServer& server, const std::string& token) {
  return server.session_user(token).value();
}

}  // namespace kestrune::api::testing
