// Shared helpers of the pool's tests: a query's first value, the text of a storage error,
// writers queued in a known order, and a point where a test holds one of the pool's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "support/gate.hpp"

namespace kestrune::storage::testing::pool {

// The first column of the first row of `sql`; "" when there is no row.
inline std::string query_text(SQLite::Database& db, const char* sql) {
  SQLite::Statement st(db, sql);
  return st.executeStep() ? st.getColumn(0).getString() : "";
}

// The text of the ApiError `f` throws; "" when it throws none.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ApiError& e) {
    return e.text();
  }
  return "";
}

// A pool on `dir` whose groups take every queued writer however slow the machine, with
// `schema` made.
inline Pool patient_pool(const TempDir& dir, const std::string& schema) {
  Pool::Options options;
  options.group_work = std::chrono::seconds(60);
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec(schema);
  return pool;
}

// Starts `n` writers one after another, each once the one before waits for its turn, so that
// they queue in the order of their index; `work(i)` runs in each writer's thread.
inline std::vector<std::thread> queue_writers(const Pool& pool, std::size_t n,
                                              const std::function<void(std::size_t)>& work) {
  std::vector<std::thread> threads;
  const std::size_t before = pool.writers_waiting();
  for (std::size_t i = 0; i < n; ++i) {
    threads.emplace_back(work, i);
    while (pool.writers_waiting() < before + i + 1) std::this_thread::yield();
  }
  return threads;
}

// Returns once `n` borrowers wait in line for a connection of `pool`.
inline void wait_for_borrowers(const Pool& pool, std::size_t n) {
  while (pool.borrowers_waiting() < n) std::this_thread::yield();
}

// A point where a test holds another thread (a pool's seam calls arrive() there): the first
// thread to arrive waits until release(), as long as a Gate waits; later ones go on at once.
class Holdpoint {
 public:
  void arrive() {
    {
      const std::lock_guard lock(mutex_);
      if (arrived_) return;
      arrived_ = true;
    }
    arrived_cv_.notify_all();
    released_.wait();
  }
  // Whether a thread has arrived within `limit`.
  bool arrived(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_cv_.wait_for(lock, limit, [&] { return arrived_; });
  }
  void release() { released_.open(); }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_cv_;
  bool arrived_ = false;
  kestrune::test::Gate released_;
};

}  // namespace kestrune::storage::testing::pool
