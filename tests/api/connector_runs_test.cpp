// On-demand synchronisation and the run history over HTTP, and the scheduler's connector step.
#include <string>

#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "api/scheduler.hpp"
#include "core/api_error.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_key;
using testing::Reply;
using testing::TestServer;

// Puts integrations and runs into the database by SQL, starts synchronisation over HTTP or with
// scheduler_tick, and then reads the outcome from the runs route and the tables. Every test gets
// its own server and administrator session, so row counts start from zero. A run leaves its trace
// in two places, a row in integration_runs and the last_ columns of the integration, and the tests
// compare both.
class ConnectorRuns : public ::testing::Test {
 protected:
  // Inserts directly, with last_cursor preset to 'c0' so that a test can tell whether a run moved
  // it. The arguments are spliced into the SQL text, so they must not contain a single quote.
  void add(const std::string& id, const std::string& provider, const std::string& config_json = "{}",
           const std::string& company = "default", int active = 1, int interval = 0) {
    exec(
        "INSERT INTO integrations (company_id, id, provider, name, config_json, active, sync_interval_minutes, "
        "last_cursor, created_at) VALUES ('" +
        company + "', '" + id + "', '" + provider + "', 'n', '" + config_json + "', " + std::to_string(active) + ", " +
        std::to_string(interval) + ", 'c0', '2026-01-01T00:00:00+00:00')");
  }
  void exec(const std::string& sql) const { testing::integration::exec(server, sql); }
  std::string rows(const std::string& sql) const { return testing::integration::rows(server, sql); }
  // The query is appended as given: it needs its own leading '?' and percent-encoding.
  Reply sync(const std::string& id, const std::string& query = "") {
    return call(server, "POST", "/api/v1/integrations/" + id + "/sync" + query, admin);
  }
  json runs(const std::string& id, const std::string& query = "") {
    const Reply reply = call(server, "GET", "/api/v1/integrations/" + id + "/runs" + query, admin);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }

  // Must stay above admin, whose initialiser opens a session on this server; members are
  // initialised in declaration order.
  TestServer server;
  std::string admin = server.session("admin1", true);
};

TEST_F(ConnectorRuns, AnUnknownIdIsRecordedUnderThatId) {
  const Reply reply = sync("nope");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.json, error_key("error.not_found"));
  // The history route answers 200 for an id that has no integration, which is how the failed
  // attempt can be read back.
  const json items = runs("nope")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["status"], "error");
  // The run's note holds the error's text form, while the HTTP answer carries the error key.
  EXPECT_EQ(items[0]["note"], core::api_error_text(core::ApiError::not_found("Integration", "nope")));
  EXPECT_EQ(items[0]["processed"], 0);
  EXPECT_EQ(items[0]["skipped"], 0);
  EXPECT_EQ(rows("SELECT count(*) FROM integrations"), "0");
}

TEST_F(ConnectorRuns, ARefusedRunKeepsTheCursorAndRecordsTheKey) {
  add("i1", "WooCommerce", "{}", "acme", 0, 0);  // inactive and unscheduled: runs on request all the same
  // The query decodes to " acme ", which must still find the row stored under "acme".
  const Reply reply = sync("i1", "?company_id=%20acme%20");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json, error_key("error.connector.not_implemented"));
  // The comparison yields 1 when last_sync_at equals the run's finish time; the subquery relies on
  // there being just one run. A failed run therefore stamps the time and status but leaves the
  // cursor at c0.
  EXPECT_EQ(rows("SELECT last_cursor, last_status, last_note, last_sync_at = (SELECT finished_at FROM "
                 "integration_runs) FROM integrations"),
            "c0|error|error.connector.not_implemented|1");
  const json items = runs("i1", "?company_id=acme")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["note"], "error.connector.not_implemented");
  EXPECT_EQ(runs("i1")["items"], json::array());  // another company's history
}

TEST_F(ConnectorRuns, HistoryHoldsTheLatestFiftyNewestFirst) {
  for (int n = 0; n < 55; ++n) {
    char started[40];
    // Zero-padded minutes make the text order of the start times equal to their time order.
    std::snprintf(started, sizeof started, "2026-03-01T10:%02d:00+00:00", n);
    exec(std::string("INSERT INTO integration_runs VALUES ('default', 'r") + std::to_string(n) + "', 'i9', '" +
         started + "', '" + started + "', 'ok', 1, 0, " + (n == 54 ? "NULL" : "'n'") + ")");
  }
  // As text this start time also sorts after the one ending in "10:54:00+00:00", because '.' comes
  // after '+' in ASCII.
  exec(
      "INSERT INTO integration_runs VALUES ('default', 'frac', 'i9', '2026-03-01T10:54:00.500+00:00', 'f', 'ok', "
      "2, 1, 'later in the same second')");
  const json items = runs("i9")["items"];
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items[0], json::parse(R"({"finished_at":"f","note":"later in the same second","processed":2,
                                      "skipped":1,"started_at":"2026-03-01T10:54:00.500+00:00","status":"ok"})"));
  EXPECT_EQ(items[1]["note"], nullptr);
  // 56 runs exist. Index 0 is 'frac', index 1 is minute 54, and so index 49 is minute 06; minutes
  // 00 to 05 are cut off.
  EXPECT_EQ(items[49]["started_at"], "2026-03-01T10:06:00+00:00");
  EXPECT_EQ(runs("other")["items"], json::array());
}

TEST_F(ConnectorRuns, RoutesAreForAdministrators) {
  const std::string user = server.session("user1", false);
  EXPECT_EQ(call(server, "POST", "/api/v1/integrations/nope/sync", user).status, 403);
  EXPECT_EQ(call(server, "GET", "/api/v1/integrations/nope/runs", user).status, 403);
  // An administrator's attempt on the same unknown id would leave a run, so zero rows show that
  // the role is checked before anything is recorded.
  EXPECT_EQ(rows("SELECT count(*) FROM integration_runs"), "0");
}

TEST_F(ConnectorRuns, SchedulerRunsOnlyDueIntegrations) {
  // It has an interval and no last_sync_at, so it is due at once. The other two each miss one
  // condition: being active, or an interval above zero.
  add("due", "Stripe", "{}", "system", 1, 60);
  add("inactive", "Stripe", "{}", "acme", 0, 60);
  add("unscheduled", "Stripe", "{}", "acme", 1, 0);
  scheduler_tick(server.state());
  EXPECT_EQ(rows("SELECT company_id, integration_id, status, note FROM integration_runs"),
            "system|due|error|error.connector.not_implemented");
  scheduler_tick(server.state());  // synchronised a moment ago: not due again
  // The first run failed, yet it still counts as a synchronisation for the 60 minute interval, so
  // a failing integration is not retried on each tick.
  EXPECT_EQ(rows("SELECT count(*) FROM integration_runs"), "1");
}

}  // namespace
}  // namespace kestrune::api
