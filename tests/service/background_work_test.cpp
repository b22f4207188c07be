#include "service/background_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrune::service {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A stop ends the scheduler's waits at once, the first one and the one between ticks alike.
TEST(BackgroundWork, StopEndsTheSchedulerWithoutWaitingOutItsPause) {
  for (const bool after_tick : {false, true}) {
    SCOPED_TRACE(after_tick);
    BackgroundWork work;
    std::atomic<int> ticks{0};
    work.start_scheduler(
        after_tick ? 0s : 3600s, [&] { ++ticks; }, [] { return 3600s; });
    if (after_tick) {
      for (auto deadline = steady_clock::now() + 5s; ticks == 0 && steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
      }
    }
    const auto start = steady_clock::now();
    work.stop();
    EXPECT_LT(steady_clock::now() - start, 1s);
    EXPECT_EQ(ticks.load(), after_tick ? 1 : 0);
  }
}

// Polls `done` until it holds; false after 10 s.
template <class Done>
bool wait_until(Done done) {
  for (const auto deadline = steady_clock::now() + 10s; !done(); std::this_thread::sleep_for(1ms)) {
    if (steady_clock::now() > deadline) return false;
  }
  return true;
}

// Notes a request every millisecond until `done` holds; false after 10 s.
template <class Done>
bool busy_until(BackgroundWork& work, Done done) {
  return wait_until([&] {
    work.note_activity();
    return done();
  });
}

// The trim runs once per pause after requests, never while they keep coming, and not at all
// before the first one.
TEST(BackgroundWork, IdleTrimRunsOncePerPauseAfterRequests) {
  BackgroundWork work;
  std::atomic<int> trims{0};
  const auto checks_from_now = [&](std::uint64_t n) {
    const std::uint64_t until = work.trim_checks() + n;
    return [&work, until] { return work.trim_checks() >= until; };
  };
  work.start_memory_trim(200ms, 3600s, [&] { ++trims; });
  ASSERT_TRUE(wait_until(checks_from_now(2)));
  EXPECT_EQ(trims.load(), 0);

  ASSERT_TRUE(busy_until(work, checks_from_now(3)));
  EXPECT_EQ(trims.load(), 0);

  for (const int pauses : {1, 2}) {
    ASSERT_TRUE(wait_until([&] { return trims >= pauses; }));
    ASSERT_TRUE(wait_until(checks_from_now(2)));  // a pause that goes on trims no more
    EXPECT_EQ(trims.load(), pauses);
    work.note_activity();
  }
  const auto start = steady_clock::now();
  work.stop();
  EXPECT_LT(steady_clock::now() - start, 1s);
}

// Under steady requests the trim still runs, once per busy interval.
TEST(BackgroundWork, TrimRunsWhileRequestsKeepComing) {
  BackgroundWork work;
  std::atomic<int> trims{0};
  work.start_memory_trim(100ms, 1ms, [&] { ++trims; });
  const std::uint64_t until = work.trim_checks() + 3;
  ASSERT_TRUE(busy_until(work, [&] { return trims > 0 || work.trim_checks() >= until; }));
  EXPECT_GT(trims.load(), 0);
}

// The trim is held long enough that a stop which did not wait for it would return first.
TEST(BackgroundWork, AStopDuringATrimReturnsAfterIt) {
  BackgroundWork work;
  std::atomic<bool> trimming{false};
  std::atomic<bool> trimmed{false};
  work.start_memory_trim(1ms, 1ms, [&] {
    trimming = true;
    std::this_thread::sleep_for(200ms);
    trimmed = true;
  });
  ASSERT_TRUE(busy_until(work, [&] { return trimming.load(); }));
  work.stop();
  EXPECT_TRUE(trimmed);
}

}  // namespace
}  // namespace kestrune::service
