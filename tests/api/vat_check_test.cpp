#include "api/vat_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/account_users.hpp"
#include "deliver/http_client.hpp"
#include "domain/relation.hpp"
#include "service/relations.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::TestServer;

// VIES as it answers: the verdict in isValid, userError "VALID"/"INVALID" or a trouble word,
// "---" for what it does not hold. The national number picks the answer.
void vies(test::FakeHttp& peer, const httplib::Request& req, httplib::Response& res) {
  // Takes what follows the last slash: "/rest-api/ms/NL/vat/853746333B01" gives "853746333B01".
  // The country is not looked at.
  const std::string number = req.path.substr(req.path.rfind('/') + 1);
  res.set_header("Content-Type", "application/json");
  if (number == "853746333B01") {
    // The padded name and the line breaks around the address must be trimmed by the route, while
    // the break inside the address stays.
    res.body = R"({"isValid":true,"requestDate":"2025-05-02T10:00:00.000Z","userError":"VALID",)"
               R"("name":"  ACME BV ","address":"\nMAIN ST 1\n1000 AA TOWN\n","vatNumber":"853746333B01"})";
  } else if (number == "000000000B00") {
    res.body = R"({"isValid":false,"userError":"INVALID","name":"---","address":"---"})";
  } else if (number == "111") {
    // isValid is false here too, yet the trouble word means there is no verdict; the route must
    // report a failure and not an invalid number.
    res.body = R"({"isValid":false,"userError":"MS_UNAVAILABLE"})";
  } else if (number == "222") {
    // Hangs ten times longer than the route's limit of 500 ms, so the positive answer after it
    // must not count.
    peer.hang(5s);
    res.body = R"({"isValid":true})";
  } else if (number == "333") {
    // The status stays a success, so just the content shows that this is no usable answer.
    res.set_content("<html><body>onderhoud</body></html>", "text/html");
  } else {
    res.status = 500;
  }
}

// The peer is declared before the server and so is destroyed after it. Single-user mode lets the
// requests go without a session token.
class VatCheckRoute : public ::testing::Test {
 protected:
  test::FakeHttp peer;
  TestServer server{vat_check_router(500ms), {.single_user = true}};

  void SetUp() override {
    peer.set_handler([this](const httplib::Request& req, httplib::Response& res) { vies(peer, req, res); });
    // Trailing slashes of the setting are dropped.
    server.set_setting("default", "vies_api_base", peer.url("/rest-api//"));
  }

  // A relation of company "default" with this tax_ident; returns its id.
  std::string relation(std::optional<std::string> tax_ident) {
    domain::Relation r;
    r.company_id = "default";
    r.name = "Klant";
    r.tax_ident = std::move(tax_ident);
    return service::relations::create(server.pool(), r);
  }

  // The query is appended as given, so it must bring its own question mark.
  testing::Reply check(const std::string& id, const std::string& query = "") {
    return call(server, "POST", "/api/v1/relations/" + id + "/check-vat" + query, "");
  }
};

TEST_F(VatCheckRoute, AnswersTheVerdictOfVies) {
  struct Case {
    const char* name;
    const char* tax_ident;
    int status;
    const char* answer;
    const char* warning;  // the end of the failure's log line; "" for none
  };
  // "nl 8537.4633.3b01" loses blanks and dots and is put in capitals, then splits into NL and
  // 853746333B01. An invalid number is still a successful check with status 200, and "---" becomes
  // null. The four failures share one answer, so the log line is what tells them apart.
  const Case cases[] = {
      {"valid", "nl 8537.4633.3b01", 200,
       R"({"address":"MAIN ST 1\n1000 AA TOWN","country":"NL","name":"ACME BV","number":"853746333B01","valid":true})",
       ""},
      {"invalid", "NL000000000B00", 200,
       R"({"address":null,"country":"NL","name":null,"number":"000000000B00","valid":false})", ""},
      {"user_error", "DE111", 400, R"({"error_key":"error.vat_check.failed"})", "/DE/vat/111 mislukt: service trouble"},
      {"hangs_past_the_limit", "DE222", 400, R"({"error_key":"error.vat_check.failed"})", "/DE/vat/222 mislukt: "},
      {"not_json", "DE333", 400, R"({"error_key":"error.vat_check.failed"})", "/DE/vat/333 mislukt: no JSON answer"},
      {"server_error", "DE444", 400, R"({"error_key":"error.vat_check.failed"})", "/DE/vat/444 mislukt: status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew in each round and before the request, so the lines belong to this case alone.
    storage::testing::LogCapture log(core::kOutboundLog);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = check(relation(c.tax_ident));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
    // Three seconds leaves room above the 500 ms limit but stays below the peer's five-second
    // hang, so waiting out the hang fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    const auto lines = log.lines();
    if (*c.warning == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("warning btw-controle bij http://127.0.0.1:")) << lines[0];
      EXPECT_NE(lines[0].find(std::string("/rest-api/ms") + c.warning), std::string::npos) << lines[0];
    }
  }
  // One request per case: failures are not retried. ASSERT stops the test here before the first
  // request is indexed.
  ASSERT_EQ(peer.request_count(), std::size(cases));
  EXPECT_EQ(peer.requests()[0].target, "/rest-api/ms/NL/vat/853746333B01");
  EXPECT_EQ(peer.requests()[0].method, "GET");
}

TEST_F(VatCheckRoute, NoUsableNumberOrRelationAsksNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> tax_ident;
  };
  // These leave no two-letter country followed by a number: "nl" has nothing after the country,
  // and " . . " is empty once cleaned. The last literal is split because a hex escape takes in all
  // hex digits that follow, so "\x89" would swallow "123".
  const Case cases[] = {
      {"absent", std::nullopt},
      {"empty", ""},
      {"blanks_and_dots", " . . "},
      {"one_letter", "N"},
      {"country_only", "nl"},
      {"digit_first", "1NL234"},
      {"non_ascii_second_letter",
       "N\xC3\x89"
       "123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = check(relation(c.tax_ident));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error_key":"error.vat_check.no_number"})");
  }
  const auto id = relation("NL853746333B01");
  // The number is usable, but the relation belongs to company "default", so asking for it under
  // another company finds nothing.
  EXPECT_EQ(check(id, "?company_id=adm-1").body, R"({"error_key":"error.not_found"})");
  EXPECT_EQ(check("nobody").status, 404);
  // Covers the two failed lookups as well as the unusable numbers.
  EXPECT_EQ(peer.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::api
