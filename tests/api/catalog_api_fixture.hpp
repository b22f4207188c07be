// A server in single-user mode and a JSON client for the catalog and charge routes.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/build_router.hpp"

namespace kestrune::api::catalog_testing {

struct CatalogReply {
  int status = 0;
  std::string body;
  httplib::Headers headers;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The message key of an error answer.
  std::string error_key() const { return json().value("error_key", ""); }
};

class CatalogClient {
 public:
  CatalogClient() : server_(build_router(), {.single_user = true}) {}

  // Targets are sent as written: encode spaces and the like yourself.
  CatalogReply get(const std::string& target) { return wrap(client().Get(target)); }
  CatalogReply del(const std::string& target) { return wrap(client().Delete(target)); }
  CatalogReply post(const std::string& target, const nlohmann::json& body) {
    return wrap(client().Post(target, body.dump(), "application/json"));
  }
  CatalogReply put(const std::string& target, const nlohmann::json& body) {
    return wrap(client().Put(target, body.dump(), "application/json"));
  }
  CatalogReply send_text(const std::string& method, const std::string& target, const std::string& body,
                         const std::string& content_type) {
    auto c = client();
    return wrap(method == "PUT" ? c.Put(target, body, content_type) : c.Post(target, body, content_type));
  }

  testing::TestServer& server() { return server_; }

 private:
  httplib::Client client() { return server_.client(); }
  static CatalogReply wrap(const httplib::Result& result) {
    if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
    return {result->status, result->body, result->headers};
  }

  testing::TestServer server_;
};

}  // namespace kestrune::api::catalog_testing
