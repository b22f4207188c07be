#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/pool_fixture.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;
using testing::pool::query_text;
using testing::pool::queue_writers;

// The write turn, while a first writer holds it: the writers behind it get it in the order
// they came; one that waits past the acquire timeout fails with a storage error and leaves
// the line; a write opened inside the holder's own write throws at once.
TEST(PoolQueue, TurnsGoInArrivalOrderWithADeadlineAndNoNestedWrite) {
  struct Case {
    const char* name;
    std::size_t queued;  // writers behind the holder
    bool nested;         // the holder opens a write inside its own
    std::chrono::milliseconds acquire_timeout;
    const char* got;  // what happened, in order
  };
  const Case cases[] = {
      {"order", 4, false, 30s, "holder,0,1,2,3"},
      {"deadline", 1, false, 50ms, "0: storage: timed out waiting for the turn to write,holder,after"},
      {"nested", 0, true, 30s, "nested: a write was opened inside a write of the same thread,holder,after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pool::Options options;
    options.group_work = 60s;
    options.acquire_timeout = c.acquire_timeout;
    auto pool = Pool::open(dir.url(), options);
    pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
    std::mutex got_mutex;
    std::string got;
    const auto note = [&](const std::string& what) {
      std::lock_guard lock(got_mutex);
      got += (got.empty() ? "" : ",") + what;
    };
    std::vector<std::thread> threads;
    {
      auto holder = pool.write();
      threads = queue_writers(pool, c.queued, [&](std::size_t i) {
        try {
          auto tx = pool.write();
          note(std::to_string(i));
          tx.commit();
        } catch (const core::ApiError& e) {
          note(std::to_string(i) + ": " + (e.kind() == core::ApiError::Kind::Storage ? "storage: " : "") + e.text());
        }
      });
      // Past the deadline the one waiting gives up on its own; the holder waits for that.
      if (c.acquire_timeout < 1s) {
        for (auto& t : threads) t.join();
        threads.clear();
      }
      if (c.nested) {
        try {
          pool.write();
        } catch (const std::logic_error& e) {
          note(std::string("nested: ") + e.what());
        }
      }
      holder.exec("INSERT INTO t VALUES (1)");
      note("holder");
      holder.commit();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.writers_waiting(), 0u);
    if (c.queued < 2) {  // the turn is free again
      auto after = pool.write();
      after.commit();
      note("after");
    }
    EXPECT_EQ(got, c.got);
  }
}

// A writer whose work a holder has taken waits for that work to end, however long past its
// own deadline it runs, and gets what the group's commit gave; it does not give up.
TEST(PoolQueue, AWriterWhoseWorkWasTakenWaitsPastItsDeadlineForItsEnd) {
  TempDir dir;
  Pool::Options options;
  options.group_work = 60s;
  options.acquire_timeout = 300ms;
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  std::string got = "not run";
  std::vector<std::thread> behind;
  {
    auto holder = pool.write();
    behind = queue_writers(pool, 1, [&](std::size_t) {
      try {
        pool.run_write([](Tx& tx) {
          std::this_thread::sleep_for(900ms);  // three deadlines, on the holder's thread
          tx.exec("INSERT INTO t VALUES (2)");
        });
        got = "committed";
      } catch (const std::exception& e) {
        got = e.what();
      }
    });
    holder.exec("INSERT INTO t VALUES (1)");
    holder.commit();  // runs the work behind it, then commits both
  }
  behind[0].join();
  EXPECT_EQ(got, "committed");
  EXPECT_EQ(query_text(pool.acquire().db(), "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,2");
}

// A holder of the write turn that keeps it longer than the slow threshold is logged once, at
// warn, when it gives the turn on (here with its group, to the writer behind it) or back; a
// quick one is not.
TEST(PoolQueue, AHolderThatKeepsTheTurnPastTheSlowThresholdIsLoggedOnce) {
  Pool::Options options;
  options.slow_acquire_warning = 100ms;
  options.group_work = 60s;
  auto pool = Pool::open("sqlite::memory:", options);  // no sync makes a quick write slow
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  const auto write = [&](std::chrono::milliseconds hold) {
    auto tx = pool.write();
    tx.exec("INSERT INTO t VALUES (1)");
    std::this_thread::sleep_for(hold);
    tx.commit();
  };
  const LogCapture log;
  {
    auto slow = pool.write();
    auto behind = queue_writers(pool, 1, [&](std::size_t) { write(0ms); });
    std::this_thread::sleep_for(150ms);
    slow.commit();
    behind[0].join();
  }
  write(0ms);
  write(150ms);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("warning slow hold: the write turn was held for ")) << line;
    EXPECT_TRUE(line.ends_with(" ms (threshold 100 ms)")) << line;
  }
}

}  // namespace
}  // namespace kestrune::storage
