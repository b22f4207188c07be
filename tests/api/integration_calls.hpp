// Calls of the integration interface and the connector routes in tests: keys made through
// /api/v1/api-keys, connectors made through /api/v1/integrations, pushes with a whole
// Authorization value, the same push sent several times at once, and direct reads and writes
// of the test database.
#pragma once

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "storage/fixture.hpp"

namespace kestrune::api::testing::integration {

// A key of `company` made by an administrator; answers its token.
inline std::string make_key(const TestServer& server, const std::string& company, const std::string& name = "shop") {
  static int admins = 0;
  const std::string admin = server.session("admin" + std::to_string(++admins), true);
  auto created = testing::call(server, "POST", "/api/v1/api-keys", admin,
                               R"({"company_id":")" + company + R"(","name":")" + name + R"("})");
  EXPECT_EQ(created.status, 200) << created.body;
  return created.json["token"];
}

inline std::string key_id(const std::string& token) { return token.substr(4, 32); }

// A connector made through the route by the administrator of `session`; answers its id, ""
// when refused.
inline std::string create_connector(const TestServer& server, const std::string& session, const nlohmann::json& body) {
  const Reply reply = testing::call(server, "POST", "/api/v1/integrations", session, body.dump());
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json.value("id", "");
}

// A POST with `authorization` as the whole header value; none when empty.
inline Reply push(const TestServer& server, const std::string& path, const std::string& authorization,
                  const std::string& body, const std::string& content_type = "application/json") {
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  if (!authorization.empty()) request.set_header("Authorization", authorization);
  if (!content_type.empty()) request.set_header("Content-Type", content_type);
  request.body = body;
  return send(server, std::move(request));
}

// Direct reads and writes of the test database (api_fixture.hpp).
using testing::exec;
using testing::rows;
using testing::scalar;

inline std::string last_used(const TestServer& server, const std::string& token) {
  return scalar(server, "SELECT last_used_at FROM api_keys WHERE id = '" + key_id(token) + "'");
}

// `copies` identical pushes sent at the same moment.
inline std::vector<Reply> push_at_once(const TestServer& server, const std::string& path, const std::string& token,
                                       const std::string& body, int copies = 4) {
  std::vector<Reply> replies(copies);
  std::vector<std::thread> threads;
  for (int i = 0; i < copies; ++i) {
    threads.emplace_back([&, i] { replies[i] = push(server, path, "Bearer " + token, body); });
  }
  for (auto& t : threads) t.join();
  return replies;
}

// A refused body: its status and error key, or null for the reader's plain-text refusal.
struct Refusal {
  const char* body;
  int status;
  const char* key;
};

inline void expect_refusals(const TestServer& server, const std::string& path, const std::string& authorization,
                            std::initializer_list<Refusal> refusals) {
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.body);
    auto reply = push(server, path, authorization, r.body);
    EXPECT_EQ(reply.status, r.status);
    if (r.key) {
      EXPECT_EQ(reply.json, error_key(r.key));
    } else {
      EXPECT_TRUE(reply.json.is_discarded()) << reply.body;
    }
  }
}

// A GET with `authorization` as the whole header value.
inline Reply fetch(const TestServer& server, const std::string& path, const std::string& authorization) {
  httplib::Request request;
  request.method = "GET";
  request.path = path;
  request.set_header("Authorization", authorization);
  return send(server, std::move(request));
}

}  // namespace kestrune::api::testing::integration
