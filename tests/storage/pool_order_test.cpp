// The order in which the write turn and a connection are taken: writers and the WAL's restart
// both take the turn first, and the holder of the turn always finds a connection that no reader
// may take, so readers that hold on cannot close a cycle of waits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/pool_fixture.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Readers hold connections on snapshots that keep the WAL from starting over, while writers
// queue and take the WAL past its bound, so that a restart is due again and again and never
// finds its moment. Every writer still gets its turn and a connection, and commits. With the
// last connection left to them, the restart used to take it and then wait for the turn, while
// the writer holding the turn waited for a connection.
TEST(PoolOrder, WritersCommitWhileReadersHoldConnectionsAndARestartIsDue) {
  struct Case {
    const char* name;
    std::size_t left;  // connections the readers leave of those they may take
  } cases[] = {
      {"readers hold every connection they may take", 0},
      {"readers leave one", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pool::Options options;
    options.wal_bound = 256 * 1024;
    options.acquire_timeout = 3s;
    auto pool = Pool::open(dir.url(), options);
    pool.acquire().db().exec("CREATE TABLE t (x BLOB)");
    std::vector<Tx> readers;
    for (std::size_t i = 0; i + c.left < options.max_connections; ++i) {
      readers.push_back(pool.read());
      SQLite::Statement(readers.back().db(), "SELECT count(*) FROM t").executeStep();  // its snapshot
    }

    // Writers that queue behind one another for longer than a restart drains the readers and
    // then holds the writers back, writing many bounds' worth meanwhile.
    std::mutex mutex;
    std::vector<std::string> errors;
    std::atomic<int> commits{0};
    std::vector<std::thread> writers;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        while (std::chrono::steady_clock::now() < until) {
          try {
            auto tx = pool.write();
            tx.exec("INSERT INTO t VALUES (zeroblob(16384))");
            tx.commit();
            ++commits;
          } catch (const core::ApiError& e) {
            const std::lock_guard lock(mutex);
            errors.push_back(e.text());
          }
          std::this_thread::sleep_for(20ms);
        }
      });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(errors, std::vector<std::string>{});
    // The readers' snapshots kept it from starting over: a restart was due throughout.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "kestrune.db-wal"), options.wal_bound);
    readers.clear();
    auto tx = pool.read();
    SQLite::Statement count(tx.db(), "SELECT count(*) FROM t");
    count.executeStep();
    EXPECT_EQ(count.getColumn(0).getInt(), commits.load());
  }
}

// Whether `done()` holds within `limit`, looked at every millisecond.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The pool has one connection for readers, which a reader holds on a snapshot that keeps the
// WAL from starting over, and the one kept for the holder of the write turn. A restart falls
// due while a writer holds the turn and that connection: it waits for the turn holding no
// connection, and the writer after it gets that connection once the first gives it back.
// A restart that took the connection first would hold it while it waits for the turn, which
// that writer holds while it waits out its acquire timeout for the connection.
TEST(PoolOrder, AWriterGetsTheConnectionWhileARestartWaitsForTheTurn) {
  testing::pool::Holdpoint at_turn;  // the restart is about to ask for the turn
  TempDir dir;
  Pool::Options options;
  options.max_connections = 1;
  options.acquire_timeout = 3s;
  options.wal_bound = 64 * 1024;
  options.restart_drain = 10ms;
  options.restart_hold = 10ms;
  options.restart_attempt = 2ms;
  options.restart_hooks.before_turn = [&] { at_turn.arrive(); };
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x BLOB)");
  std::optional<Tx> reader = pool.read();
  SQLite::Statement(reader->db(), "SELECT count(*) FROM t").executeStep();  // its snapshot
  const auto insert = [](Tx& tx, int bytes) {
    tx.exec("INSERT INTO t VALUES (zeroblob(" + std::to_string(bytes) + "))");
  };
  {
    auto tx = pool.write();
    insert(tx, 80 * 1024);  // past the bound, within twice it
    tx.commit();
  }
  ASSERT_TRUE(at_turn.arrived(10s)) << "no restart fell due";

  std::optional<Tx> first = pool.write();
  insert(*first, 100);
  // A statement it still holds keeps its connection from the next group: that one asks the
  // pool for one.
  std::optional<CachedStatement> held = first->statement("SELECT count(*) FROM t");
  at_turn.release();
  within(500ms, [&] { return pool.writers_waiting() == 1; });  // the restart, in line
  first->commit();
  std::string failed;
  std::thread second([&] {
    try {
      auto tx = pool.write();
      insert(tx, 100);
      tx.commit();
    } catch (const core::ApiError& e) {
      failed = e.text();
    }
  });
  within(500ms, [&] { return pool.writers_waiting() == 1; });  // the second, behind the restart
  held.reset();
  first.reset();
  second.join();
  EXPECT_EQ(failed, "");
  reader.reset();
  auto tx = pool.read();
  SQLite::Statement count(tx.db(), "SELECT count(*) FROM t");
  count.executeStep();
  EXPECT_EQ(count.getColumn(0).getInt(), 3);
}

}  // namespace
}  // namespace kestrune::storage
