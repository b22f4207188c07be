/*
 * Checks the health answer and the company list, partly through a running test server and partly
 * by calling the health handler on a hand-made state. Bodies are mostly compared as raw text,
 * which fixes the order of the JSON members too, something a comparison of parsed objects would
 * not notice.
 */
#include "api/health.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"

namespace kestrune::api {
namespace {

using testing::raw_body;
using testing::raw_status;
using testing::TestServer;

TEST(Health, AnswersStatusUptimeAndVersionInNameOrder) {
  TestServer server;
  auto answer = server.raw_get("/api/v1/health");
  EXPECT_EQ(raw_status(answer), 200);
  EXPECT_EQ(raw_body(answer), R"({"status":"ok","uptime_secs":0,"version":"0.2.1"})");
  EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos);
}

TEST(Health, UptimeIsZeroWhileTheClockReadsEarlierThanTheStart) {
  storage::testing::MigratedDb db;
  // The start lies an hour ahead, so the plain difference would be negative; the answer must stop
  // at 0.
  AppState state{db.pool(), nullptr, nullptr, std::chrono::system_clock::now() + std::chrono::hours(1), false};
  HeaderList headers;
  Ctx ctx{state, "GET", "/api/v1/health", "", headers, "", {}};
  EXPECT_EQ(nlohmann::json::parse(health(ctx).body)["uptime_secs"], 0);
  // 90.9 seconds have passed, and the expected 90 shows that uptime is cut to whole seconds and
  // not rounded.
  state.started_at = std::chrono::system_clock::now() - std::chrono::seconds(90) - std::chrono::milliseconds(900);
  EXPECT_EQ(health(ctx).body, R"({"status":"ok","uptime_secs":90,"version":"0.2.1"})");
}

TEST(Companies, ListedByNameWithoutSystemAndOnlyWithASession) {
  TestServer server;
  server.write([&](storage::Tx& tx) { return storage::ensure_company(tx, "b", "beta"); });
  server.write([&](storage::Tx& tx) { return storage::ensure_company(tx, "a", "Alpha"); });
  EXPECT_EQ(raw_status(server.raw_get("/api/v1/companies")), 401);
  auto answer = server.raw_get("/api/v1/companies", "GET", "x-session-id: " + server.session("piet", false) + "\r\n");
  EXPECT_EQ(raw_status(answer), 200);
  // Names sort by byte value, so capitals come before small letters and "Mijn bedrijf" precedes
  // "beta".
  EXPECT_EQ(raw_body(answer),
            R"({"items":[{"id":"a","name":"Alpha"},{"id":"default","name":"Mijn bedrijf"},{"id":"b","name":"beta"}]})");
  auto deleted = server.raw_get("/api/v1/companies", "DELETE", "Content-Length: 0\r\nx-session-id: tok-piet\r\n");
  EXPECT_EQ(raw_status(deleted), 405);
}

TEST(Companies, SingleUserModeNeedsNoSession) {
  TestServer server(build_router(), {.single_user = true});
  auto answer = server.raw_get("/api/v1/companies");
  EXPECT_EQ(raw_status(answer), 200);
  EXPECT_EQ(raw_body(answer), R"({"items":[{"id":"default","name":"Mijn bedrijf"}]})");
}

TEST(Companies, BrokenDatabaseIsAnInternalError) {
  TestServer server(build_router(), {.single_user = true});
  {
    // The inner block gives the connection back before the request needs one.
    auto lease = server.pool().acquire();
    lease.db().exec("ALTER TABLE companies RENAME TO companies_gone");
  }
  auto answer = server.raw_get("/api/v1/companies");
  EXPECT_EQ(raw_status(answer), 500);
  EXPECT_EQ(raw_body(answer), R"({"error_key":"error.internal"})");
}

}  // namespace
}  // namespace kestrune::api
