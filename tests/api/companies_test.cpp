// Company creation over HTTP: trimmed name, "adm-" id, the default dunning levels and no
// settings of its own.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "api/account_users.hpp"

namespace kestrune::api {
namespace {

using testing::call;
using testing::error_key;
using testing::TestServer;

// Runs a query straight on the test server's database, so the tests here can check what a create
// call stored as well as what it answered. The company goes to ?1, so the SQL must contain that
// parameter or the bind throws. Each row becomes one string with its columns joined by '|'.
std::vector<std::string> rows(const TestServer& server, const std::string& sql, const std::string& company) {
  auto lease = server.pool().acquire();
  SQLite::Statement q(lease.db(), sql);
  q.bind(1, company);
  std::vector<std::string> out;
  while (q.executeStep()) {
    std::string line;
    for (int i = 0; i < q.getColumnCount(); ++i) line += (i ? "|" : "") + q.getColumn(i).getString();
    out.push_back(line);
  }
  return out;
}

TEST(CreateCompany, CreatedWithTrimmedNameAndDefaultDunningLevels) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  // The body carries a JSON tab escape after the first blank. Outer whitespace goes, while the two
  // blanks inside the name must survive.
  auto reply = call(server, "POST", "/api/v1/companies", chief, "{\"name\":\" \\tBakkerij  De Korf \"}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = reply.json["id"];
  // regex_match must cover the whole id, so a ninth hex digit or an uppercase one fails.
  EXPECT_TRUE(std::regex_match(id, std::regex("adm-[0-9a-f]{8}"))) << id;
  EXPECT_EQ(reply.json, (nlohmann::json{{"id", id}, {"name", "Bakkerij  De Korf"}, {"status", "created"}}));

  const auto listed = call(server, "GET", "/api/v1/companies", chief);
  // Items are compared as whole objects, so a listed company carries just id and name; "status"
  // belongs to the create answer.
  EXPECT_NE(std::find(listed.json["items"].begin(), listed.json["items"].end(),
                      nlohmann::json{{"id", id}, {"name", "Bakkerij  De Korf"}}),
            listed.json["items"].end());
  // Values are compared as text: a fixed amount read back as 15.0 would not match "15". The third
  // level is the one with interest on, at rate 8.
  EXPECT_EQ(rows(server,
                 "SELECT id, ordinal, name, days_after_due, cost_mode, fixed_amount, include_interest, "
                 "interest_rate, active FROM dunning_levels WHERE company_id = ?1 ORDER BY id",
                 id),
            (std::vector<std::string>{"0001|1|Betalingsherinnering|7|none|0|0|0|1",
                                      "0002|2|Aanmaning|21|fixed|15|0|0|1", "0003|3|Laatste sommatie|35|wik|0|1|8|1"}));
  EXPECT_TRUE(rows(server, "SELECT key FROM settings WHERE company_id = ?1", id).empty());
}

// One body gives the name as an array element, the other as a member. Both must yield an id, since
// converting a missing one to std::string throws.
TEST(CreateCompany, SameNameTwiceGivesTwoCompanies) {
  TestServer server(build_router(), {.single_user = true});
  const std::string first = call(server, "POST", "/api/v1/companies", "", R"(["Acme"])").json["id"];
  const std::string second = call(server, "POST", "/api/v1/companies", "", R"({"name":"Acme"})").json["id"];
  EXPECT_NE(first, second);
}

TEST(CreateCompany, NameIsRequired) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  for (const char* body : {R"({"name":""})", R"({"name":"  "})"}) {
    auto reply = call(server, "POST", "/api/v1/companies", chief, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, error_key("error.company.name_required"));
  }
  // An absent name never reaches the blank check: the answer is 422 and not JSON, where a blank
  // name gives 400 with an error key.
  auto missing = call(server, "POST", "/api/v1/companies", chief, "{}");
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.json.is_discarded());
  // No create in this test succeeded, so the single company is one the server already had.
  EXPECT_EQ(call(server, "GET", "/api/v1/companies", chief).json["items"].size(), 1u);
}

}  // namespace
}  // namespace kestrune::api
