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
  EXPECT_FALSE(throttle.check("alice", t0 + 899s));
  EXPECT_TRUE(throttle.check("bob", t0 + 10s));  // keys are independent
  // The first attempt is 900 s old: it no longer counts, the refused ones never did.
  EXPECT_TRUE(throttle.check("alice", t0 + 900s));
  EXPECT_FALSE(throttle.check("alice", t0 + 900s));
}

TEST(LoginThrottle, ResetForgetsTheKey) {
  LoginThrottle throttle(5, 900);
  const auto t0 = Clock::time_point(50s);
  for (int i = 0; i < 5; ++i) throttle.check("alice", t0);
  throttle.reset("alice");
  throttle.reset("nobody");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(throttle.check("alice", t0));
  EXPECT_FALSE(throttle.check("alice", t0));
}

}  // namespace
}  // namespace kestrune::service
