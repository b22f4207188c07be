/*
 * Lets threads compete for string keys to show that holders of one key exclude each other and
 * holders of different keys do not. The object returned by hold keeps the key until its scope
 * ends, and held_count falls back to zero once the last holder is gone.
 */
#include "core/keyed_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

TEST(KeyedLocks, HoldersOfOneKeyTakeTurnsAndTheKeyIsForgottenAfterwards) {
  KeyedLocks locks;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        // The literal is split because a hex escape takes every hex digit that follows: joined, 4
        // and 2 would become part of \x1f.
        const auto held = locks.hold(
            "acme\x1f"
            "42");
        most = std::max(most.load(), ++inside);
        // Keeps the key held for a moment, so that a second holder, if let in, would overlap and
        // raise the count to two.
        std::this_thread::sleep_for(100us);
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(locks.held_count(), 0u);
}

TEST(KeyedLocks, OtherKeysDoNotWait) {
  KeyedLocks locks;
  const auto first = locks.hold("a");
  std::thread other([&] { const auto second = locks.hold("b"); });
  other.join();  // would hang if "b" waited for "a"
  // The second holder ended with its thread, while the first is still in scope.
  EXPECT_EQ(locks.held_count(), 1u);
}

}  // namespace
}  // namespace kestrune::core
