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
    BackgroundWork work(std::make_shared<core::SystemClock>());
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

// The trim runs once per pause after requests, never while they keep coming, and not at all
// before the first one.
TEST(BackgroundWork, IdleTrimRunsOncePerPauseAfterRequests) {
  BackgroundWork work(std::make_shared<core::SystemClock>());
  std::atomic<int> trims{0};
  work.start_memory_trim(200ms, 3600s, [&] { ++trims; });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(trims.load(), 0);

  for (auto until = steady_clock::now() + 700ms; steady_clock::now() < until;) {
    work.note_activity();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(trims.load(), 0);

  for (const int pauses : {1, 2}) {
    for (auto deadline = steady_clock::now() + 5s; trims < pauses && steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(600ms);  // a pause that goes on trims no more
    EXPECT_EQ(trims.load(), pauses);
    work.note_activity();
  }
  const auto start = steady_clock::now();
  work.stop();
  EXPECT_LT(steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace kestrune::service
