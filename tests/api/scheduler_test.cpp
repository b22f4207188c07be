/*
 * Checks the scheduler piece by piece: the interval text that becomes a waiting time, the
 * per-company switches, a single company step, and a whole tick whose lists cannot be read. Steps
 * and ticks report through the log, so those tests listen to the logger named
 * `core::kSchedulerLog` and compare its lines.
 */
#include "api/scheduler.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "api/api_fixture.hpp"
#include "service/scheduler.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api {
namespace {

TEST(SchedulerWait, IntervalTextToSeconds) {
  // Text that is not a whole number, or does not fit in 64 bits, gives 3600. A number that does
  // parse is raised to at least 60, so `0` waits 60 seconds and not 3600. A plus sign is accepted,
  // a leading space is not.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"3600", 3600},
      {"", 3600},
      {"abc", 3600},
      {"-120", 3600},
      {" 120", 3600},
      {"+120", 120},
      {"0", 60},
      {"30", 60},
      {"60", 60},
      {"61", 61},
      {"86400", 86400},
      {"+", 3600},
      {"1.5", 3600},
      {"1234567890123456789012345", 3600},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [text, secs] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scheduler_wait_secs(text), secs);
  }
}

TEST(SchedulerSwitches, OnlyExactTrueCountsAndCompaniesFollowDefault) {
  testing::TestServer server;
  const auto& state = server.state();
  // With no setting stored the switch is off. A company without its own value takes the one of
  // `default`, and its own `false` wins over a `true` there.
  EXPECT_FALSE(service::scheduler_switch_on(state.pool, "acme", "recurring_auto"));
  server.set_setting("default", "recurring_auto", "true");
  EXPECT_TRUE(service::scheduler_switch_on(state.pool, "acme", "recurring_auto"));
  server.set_setting("acme", "recurring_auto", "false");
  EXPECT_FALSE(service::scheduler_switch_on(state.pool, "acme", "recurring_auto"));
  for (const char* v : {"TRUE", "True", "1", " true"}) {
    server.set_setting("acme", "dunning_auto", v);
    EXPECT_FALSE(service::scheduler_switch_on(state.pool, "acme", "dunning_auto")) << v;
  }
}

TEST(SchedulerStep, LogsCountsAndContainsFailures) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l %v");
  // spdlog refuses to register a name twice, so an existing logger has to go first.
  spdlog::drop(core::kSchedulerLog);
  spdlog::register_logger(std::make_shared<spdlog::logger>(core::kSchedulerLog, sink));

  run_company_step(kRecurringStep, "acme", [] { return std::int64_t{2}; });
  // A count of zero writes no line, which is why five steps give four lines below.
  run_company_step(kRecurringStep, "acme", [] { return std::int64_t{0}; });
  run_company_step(kRecurringStep, "acme",
                   []() -> std::int64_t { throw core::ApiError::validation("error.invoice.no_lines"); });
  run_company_step(kDunningStep, "beta", [] { return std::int64_t{1}; });
  // An exception of another type is contained as well and is logged as `Internal` with its
  // message.
  run_company_step(kDunningStep, "beta", []() -> std::int64_t { throw std::out_of_range("date"); });
  spdlog::drop(core::kSchedulerLog);

  auto lines = sink->last_formatted();
  // Each formatted line ends in a newline, which the expected texts leave out.
  for (auto& l : lines) l.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info scheduler: 2 herhaalfactu(u)r(en) gegenereerd voor acme",
                       "warning scheduler: herhaalfacturen voor acme faalden: Validation(\"error.invoice.no_lines\")",
                       "info scheduler: 1 aanmaning(en) verstuurd voor beta",
                       "warning scheduler: aanmaningen voor beta faalden: Internal(date)",
                   }));
}

// A list the tick cannot read leaves a warning, and the other list is still read: no company
// step for an unreadable company list, no sync for an unreadable list of due connectors.
TEST(SchedulerTick, AListItCannotReadIsLogged) {
  struct Case {
    const char* name;
    const char* table;  // moved out of the way
    const char* line;   // how the warning begins
  };
  const Case cases[] = {
      {"companies", "companies", "warning scheduler: company list not read, no recurring or dunning step runs: "},
      {"due connectors", "integrations", "warning scheduler: due connectors not read, no sync runs: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server;
    // Renaming the table makes the query on it fail while the rest of the database keeps working.
    server.write([&](storage::Tx& tx) { tx.exec("ALTER TABLE " + std::string(c.table) + " RENAME TO gone"); });
    // Listening starts after the set-up, so the single line counted below comes from the tick.
    storage::testing::LogCapture log(core::kSchedulerLog);
    scheduler_tick(server.state());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
  }
}

}  // namespace
}  // namespace kestrune::api
