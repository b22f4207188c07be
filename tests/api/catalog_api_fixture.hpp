// A server in single-user mode for the catalog and charge routes, with shorthands of
// testing::call for JSON bodies.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/build_router.hpp"

namespace kestrune::api::catalog_testing {

using testing::Reply;

class CatalogClient {
 public:
  CatalogClient() : server_(build_router(), {.single_user = true}) {}

  // Targets are sent as written: encode spaces and the like yourself.
  Reply get(const std::string& target) { return testing::call(server_, "GET", target); }
  Reply del(const std::string& target) { return testing::call(server_, "DELETE", target); }
  Reply post(const std::string& target, const nlohmann::json& body) {
    return testing::call(server_, "POST", target, "", body.dump());
  }
  Reply put(const std::string& target, const nlohmann::json& body) {
    return testing::call(server_, "PUT", target, "", body.dump());
  }
  Reply send_text(const std::string& method, const std::string& target, const std::string& body,
                  const std::string& content_type) {
    return testing::call(server_, method, target, "", body, content_type);
  }

  testing::TestServer& server() { return server_; }

 private:
  testing::TestServer server_;
};

}  // namespace kestrune::api::catalog_testing
