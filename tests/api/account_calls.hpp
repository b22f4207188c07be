// JSON calls against the test server for the account tests: one request, its status and its
// body parsed (null when the body is no JSON, e.g. a reader's plain-text refusal).
#pragma once

#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "core/secrets.hpp"
#include "storage/account_store.hpp"

namespace kestrune::api::testing {

struct Reply {
  int status = 0;
  std::string body;
  nlohmann::json json;  // discarded (is_discarded()) when the body is no JSON
};

// `session` empty: no x-session-id header. `body` empty: no body (a POST or PUT then sends
// an empty body of `content_type`).
inline Reply call(const TestServer& server, const std::string& method, const std::string& path,
                  const std::string& session = "", const std::string& body = "",
                  const std::string& content_type = "application/json") {
  auto client = server.client();
  httplib::Headers headers;
  if (!session.empty()) headers.emplace("x-session-id", session);
  auto send = [&]() {
    if (method == "GET") return client.Get(path, headers);
    if (method == "POST") return client.Post(path, headers, body, content_type);
    if (method == "PUT") return client.Put(path, headers, body, content_type);
    return client.Delete(path, headers, body, content_type);
  };
  auto res = send();
  if (!res) return {};
  return {res->status, res->body, nlohmann::json::parse(res->body, nullptr, false)};
}

// {"error_key": key} as text, for comparing refusals.
inline nlohmann::json error_key(const std::string& key) { return {{"error_key", key}}; }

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
