#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kestrune::core {
namespace {

void wait_until_idle(WorkerPool& pool, std::size_t workers) {
  while (pool.idle_workers() < workers) std::this_thread::yield();
}

// One job at a time goes to the worker that finished the last one, not round the pool.
TEST(WorkerPool, JobsOneAtATimeAllRunOnTheWorkerIdleLast) {
  WorkerPool pool(8);
  wait_until_idle(pool, 8);
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done{false};
    pool.post([&] {
      ran_on.insert(std::this_thread::get_id());
      done = true;
    });
    while (!done) std::this_thread::yield();
    wait_until_idle(pool, 8);
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

// Jobs that are out at once each have a worker of their own.
TEST(WorkerPool, JobsOutAtOnceRunSideBySide) {
  WorkerPool pool(4);
  std::atomic<int> started{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      {
        std::lock_guard lock(ids_mutex);
        ids.insert(std::this_thread::get_id());
      }
      ++started;
      while (started < 4) std::this_thread::yield();  // would hang if fewer than four ran at once
    });
  }
  pool.join();
  EXPECT_EQ(ids.size(), 4u);
}

// join() runs what was queued, in order, and what those jobs post; a job may be move-only.
TEST(WorkerPool, JoinRunsEveryQueuedJobAndWhatTheyPost) {
  WorkerPool pool(1);
  std::vector<int> order;
  std::atomic<bool> release{false};
  pool.post([&] {
    while (!release) std::this_thread::yield();
  });
  for (int i = 1; i <= 3; ++i) {
    auto value = std::make_unique<int>(i);
    pool.post([&, value = std::move(value)] {
      order.push_back(*value);
      if (*value == 3) pool.post([&] { order.push_back(4); });
    });
  }
  release = true;
  pool.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kestrune::core
