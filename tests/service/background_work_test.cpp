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

}  // namespace
}  // namespace kestrune::service
