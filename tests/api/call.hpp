// One API call from a test: method, target (sent as written), optional JSON body, and the
// answer's status with its body as text and, when it is JSON, parsed.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"

namespace kestrune::api::testing {

struct Reply {
  int status = 0;
  std::string text;
  nlohmann::json json;  // discarded when the body is not JSON
};

inline Reply call(const TestServer& server, const std::string& session, const std::string& method,
                  const std::string& target, const char* body = nullptr,
                  const std::string& content_type = "application/json") {
  auto client = server.client();
  httplib::Headers headers;
  if (!session.empty()) headers.emplace("x-session-id", session);
  httplib::Result r = [&] {
    const std::string text = body ? body : "";
    if (method == "GET") return client.Get(target, headers);
    if (method == "DELETE") return client.Delete(target, headers);
    if (method == "PUT") return client.Put(target, headers, text, content_type);
    return client.Post(target, headers, text, content_type);
  }();
  if (!r) return {};
  return {r->status, r->body, nlohmann::json::parse(r->body, nullptr, false)};
}

}  // namespace kestrune::api::testing
