/*
 * Checks a limiter that counts attempts per key within a sliding time window. The tests pass in
 * the time themselves, so hours of attempts run without waiting.
 */
#include "service/login_throttle.hpp"

#include <gtest/gtest.h>

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, FiveAttemptsPerWindowThenRefusedUntilTheOldestAges) {
  LoginThrottle throttle(5, 900);
  const auto t0 = Clock::time_point(1000s);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(throttle.check("alice", t0 + std::chrono::seconds(i)));
  EXPECT_FALSE(throttle.check("alice", t0 + 10s));
  // At 899 s the oldest attempt is still inside the 900 s window.
  EXPECT_FALSE(throttle.check("alice", t0 + 899s));
  EXPECT_TRUE(throttle.check("bob", t0 + 10s));  // keys are independent
  // The first attempt is 900 s old: it no longer counts, the refused ones never did.
  EXPECT_TRUE(throttle.check("alice", t0 + 900s));
  // The attempts at 1, 2, 3 and 4 s plus the one just accepted make five again.
  EXPECT_FALSE(throttle.check("alice", t0 + 900s));
}

TEST(LoginThrottle, ResetForgetsTheKey) {
  LoginThrottle throttle(5, 900);
  const auto t0 = Clock::time_point(50s);
  for (int i = 0; i < 5; ++i) throttle.check("alice", t0);
  throttle.reset("alice");
  // Resetting a key that was never seen must do nothing.
  throttle.reset("nobody");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(throttle.check("alice", t0));
  EXPECT_FALSE(throttle.check("alice", t0));
}

}  // namespace
}  // namespace kestrune::service

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, KeysWhoseAttemptsAgedOutAreSweptWhileLiveOnesStay) {
  LoginThrottle throttle(5, 10);
  const auto t0 = LoginThrottle::Clock::time_point(100s);
  // 100,000 names over 1,000 s, 1,000 per window: only about that many can be live at once.
  std::size_t largest = 0;
  bool swept_while_alice_counted = false;
  for (int i = 0; i < 100'000; ++i) {
    const auto now = t0 + std::chrono::milliseconds(i * 10);
    if (i == 50'000) {
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(throttle.check("alice", now));
    }
    const std::size_t before = throttle.size();
    throttle.check("name-" + std::to_string(i), now);
    // One check adds at most one key, so a smaller size means old keys were swept during that
    // call. The range keeps to the 9.9 s in which alice's attempts still count.
    if (i > 50'000 && i < 50'990 && throttle.size() < before) swept_while_alice_counted = true;
    if (i == 50'990) {
      EXPECT_FALSE(throttle.check("alice", now));
    }
    largest = std::max(largest, throttle.size());
  }
  EXPECT_LT(largest, 4096u);
  // Without a sweep in that range, alice's refusal would say nothing about surviving one.
  ASSERT_TRUE(swept_while_alice_counted);
}

}  // namespace
}  // namespace kestrune::service
