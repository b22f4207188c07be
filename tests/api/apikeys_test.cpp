// API-key administration over HTTP: the token is answered once, only the secret's hash is
// stored, listings never show a secret, and revocation is per company.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "api/account_users.hpp"

namespace kestrune::api {
namespace {

using testing::call;
using testing::error_key;
using testing::TestServer;

// One api_keys row as the table holds it, read past the HTTP layer so that a test can compare
// storage with the answers.
struct StoredKey {
  std::string company_id;
  std::string name;
  std::string hash;
};

// Covers every company, oldest key first, the reverse of the HTTP listing.
std::vector<StoredKey> stored_keys(const TestServer& server) {
  auto lease = server.pool().acquire();
  // The statement is declared after the lease, so it is destroyed first and never outlives its
  // hold on the connection.
  SQLite::Statement q(lease.db(), "SELECT company_id, name, hash FROM api_keys ORDER BY created_at");
  std::vector<StoredKey> out;
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()});
  return out;
}

TEST(ApiKeys, TokenIsShownOnceAndOnlyTheSecretsHashIsStored) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  // The query and the body name different companies; the row stored below belongs to acme, so the
  // body decides. Outer blanks are trimmed, while the two blanks inside the name stay.
  auto created = call(server, "POST", "/api/v1/api-keys?company_id=other", chief,
                      R"({"company_id":"  acme ","name":"  Shop  one "})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = created.json["id"];
  const std::string token = created.json["token"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(created.json["name"], "Shop  one");
  EXPECT_EQ(created.json["prefix"], "kst_" + id.substr(0, 6) + "\xE2\x80\xA6");
  // An assertion rather than an expectation, because the cuts below rely on this shape: "kst_"
  // fills positions 0 to 3, the id 4 to 35, an underscore 36, and the secret starts at 37.
  ASSERT_TRUE(std::regex_match(token, std::regex("kst_[0-9a-f]{32}_[0-9a-f]{64}"))) << token;
  EXPECT_EQ(token.substr(4, 32), id);
  const std::string secret = token.substr(37);

  const auto keys = stored_keys(server);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].company_id, "acme");
  EXPECT_EQ(keys[0].name, "Shop  one");
  EXPECT_TRUE(keys[0].hash.starts_with("$argon2id$"));
  // The hash covers the 64 digits after the second underscore. The whole token must not verify
  // against it, so a checker has to split the token first.
  EXPECT_TRUE(core::verify_password(secret, keys[0].hash));
  EXPECT_FALSE(core::verify_password(token, keys[0].hash));

  // The encoded blank before acme shows that the listing trims company_id as creation does.
  auto listed = call(server, "GET", "/api/v1/api-keys?company_id=%20acme", chief);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json["items"].size(), 1u);
  const auto& item = listed.json["items"][0];
  // Comparing the whole object makes an extra field fail the test. The creation time is not
  // predictable, so it is copied from the answer and its format is checked separately.
  EXPECT_EQ(item, (nlohmann::json{{"created_at", item["created_at"]},
                                  {"id", id},
                                  {"last_used_at", nullptr},
                                  {"name", "Shop  one"},
                                  {"prefix", created.json["prefix"]},
                                  {"revoked", false}}));
  EXPECT_TRUE(core::parse_rfc3339(item["created_at"].get<std::string>()));
  // Searching the raw text also catches a leak outside the item that was compared.
  EXPECT_EQ(listed.body.find(secret), std::string::npos);
  EXPECT_EQ(listed.body.find("argon2"), std::string::npos);

  // Keys of other companies never appear; the default company has none.
  EXPECT_EQ(call(server, "GET", "/api/v1/api-keys", chief).json, (nlohmann::json{{"items", nlohmann::json::array()}}));
}

TEST(ApiKeys, NameIsRequiredAndCompanyDefaults) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  // A missing, a null and a blank name all get the same answer.
  for (const char* body : {"{}", R"({"name":null})", R"({"name":" \t"})"}) {
    SCOPED_TRACE(body);
    auto reply = call(server, "POST", "/api/v1/api-keys", chief, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, error_key("error.apikey.name_required"));
  }
  EXPECT_TRUE(stored_keys(server).empty());

  // Three ways to leave the company out: absent, null and blank.
  for (const char* body :
       {R"({"name":"a"})", R"({"company_id":null,"name":"b"})", R"({"company_id":"  ","name":"c"})"}) {
    EXPECT_EQ(call(server, "POST", "/api/v1/api-keys", chief, body).status, 200) << body;
  }
  const auto keys = stored_keys(server);
  ASSERT_EQ(keys.size(), 3u);
  for (const auto& k : keys) EXPECT_EQ(k.company_id, "default");
  // Newest first.
  const auto listed = call(server, "GET", "/api/v1/api-keys", chief);
  const auto& items = listed.json["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["name"], "c");
  EXPECT_EQ(items[2]["name"], "a");
}

TEST(ApiKeys, RevocationIsPerCompanyAndRepeatable) {
  TestServer server;
  const std::string chief = server.session("chief", true);
  const std::string id =
      call(server, "POST", "/api/v1/api-keys", chief, R"({"company_id":"acme","name":"till"})").json["id"];
  const nlohmann::json revoked{{"status", "revoked"}};
  const auto not_found = error_key("error.not_found");

  // Without company_id the lookup falls to the default company, which does not own this acme key.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/" + id, chief).json, not_found);
  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/" + id + "?company_id=other", chief).json, not_found);
  // Unlike company_id, the id in the path is not trimmed: a leading blank makes it unknown.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/%20" + id + "?company_id=acme", chief).json, not_found);
  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/nope?company_id=acme", chief).json, not_found);
  // None of the four refused calls may have touched the key.
  EXPECT_EQ(call(server, "GET", "/api/v1/api-keys?company_id=acme", chief).json["items"][0]["revoked"], false);

  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/" + id + "?company_id=acme", chief).json, revoked);
  // Revoking again gives the same answer, so a client may repeat the call.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/api-keys/" + id + "?company_id=acme", chief).json, revoked);
  // A revoked key stays in the listing, marked as such.
  EXPECT_EQ(call(server, "GET", "/api/v1/api-keys?company_id=acme", chief).json["items"][0]["revoked"], true);
}

TEST(ApiKeys, SingleUserModeNeedsNoSession) {
  TestServer server(build_router(), {.single_user = true});
  // Neither the empty session here nor the omitted one below is refused in this mode.
  EXPECT_EQ(call(server, "POST", "/api/v1/api-keys", "", R"({"name":"kiosk"})").status, 200);
  EXPECT_EQ(call(server, "GET", "/api/v1/api-keys").json["items"].size(), 1u);
}

}  // namespace
}  // namespace kestrune::api
