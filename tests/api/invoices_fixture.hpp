// The document routes over HTTP: a test server in single-user mode with relation "000001" in
// company "default" and in company "acme", requests as parsed JSON answers, and direct
// database steps for what no route of this area does (statuses, payments, bookings).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "storage/fixture.hpp"

namespace kestrune::api::testing::documents {

using nlohmann::json;

class DocumentsTest : public ::testing::Test {
 protected:
  DocumentsTest() : server(build_router(), ServerOptions{.single_user = true}) {
    server.write([&](storage::Tx& tx) { return storage::ensure_company(tx, "acme", "Acme"); });
    sql("INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant'), "
        "('acme', '000001', 'Klant')");
  }

  // Single-user mode: no session.
  Reply call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& content_type = "application/json") const {
    return testing::call(server, method, target, "", body, content_type);
  }
  Reply call(const std::string& method, const std::string& target, const json& body) const {
    return call(method, target, body.dump());
  }

  // Creates a document through the route and returns its id.
  std::string create(const json& body, const std::string& company_query = "") const {
    const auto reply = call("POST", "/api/v1/invoices" + company_query, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("id", "");
  }

  void sql(const std::string& statement) const { testing::exec(server, statement); }
  std::string rows(const std::string& query) const { return testing::rows(server, query); }

  TestServer server;
};

// An item line; `extra` adds or replaces members.
inline json item_line(int nr, const std::string& quantity, const std::string& price,
                      const std::string& vat = "standard", const json& extra = json::object()) {
  json line = {{"line_nr", nr},
               {"description", "Regel " + std::to_string(nr)},
               {"quantity", quantity},
               {"unit_price", price},
               {"vat", vat}};
  line.update(extra);
  return line;
}

// A document body for relation "000001" with one line of 2 x 42.50 at the standard rate.
inline json document_body(const std::string& kind = "invoice") {
  return {{"kind", kind},
          {"relation_id", "000001"},
          {"issue_date", "2025-03-01"},
          {"lines", json::array({item_line(1, "2", "42.50")})}};
}

}  // namespace kestrune::api::testing::documents
