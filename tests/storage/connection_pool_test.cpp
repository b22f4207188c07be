#include "storage/connection_pool.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "storage/database_url.hpp"
#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/pool_fixture.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;
using testing::pool::error_of;
using testing::pool::query_text;
using testing::pool::queue_writers;
using testing::pool::wait_for_borrowers;

TEST(Pool, OpenCreatesDirectoryAndFileInWalMode) {
  TempDir dir;
  auto pool = Pool::open("sqlite://" + (dir.path() / "a" / "b" / "k.db").string() + "?mode=rwc");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "k.db"));
  auto lease = pool.acquire();
  EXPECT_EQ(query_text(lease.db(), "PRAGMA journal_mode"), "wal");
}

TEST(Pool, OpenFailsOnWhatIsNoDatabase) {
  TempDir dir;
  std::ofstream(dir.path() / "junk.db") << "this is not a database, just some text long enough";
  EXPECT_NE(error_of([&] { Pool::open(dir.url("junk.db")); }), "");
  EXPECT_NE(error_of([&] { Pool::open("sqlite:" + dir.path().string()); }), "");
  EXPECT_NE(error_of([&] { Pool::open(dir.url("k.db") + "?vfs=unix"); }), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "k.db"));
}

// A connection past its lifetime closes with its cached statements: the last one to close
// removes the -wal file, which an unfinalized statement would prevent. Its replacement
// prepares anew.
TEST(Pool, ClosingAConnectionFinalizesItsCachedStatements) {
  TempDir dir;
  Pool::Options options;
  options.max_lifetime = 0s;
  auto pool = Pool::open(dir.url(), options);
  const auto wal = dir.path() / "kestrune.db-wal";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      auto tx = pool.write();
      if (round == 0) tx.db().exec("CREATE TABLE t (x INTEGER)");
      auto st = tx.statement("INSERT INTO t VALUES (?1)");
      st.bind(1, round);
      st.exec();
      EXPECT_TRUE(std::filesystem::exists(wal));
      tx.commit();
    }
    EXPECT_FALSE(std::filesystem::exists(wal));
  }
  auto lease = pool.acquire();
  EXPECT_EQ(query_text(lease.db(), "SELECT group_concat(x) FROM t"), "0,1");
}

TEST(Pool, SixthBorrowerWaitsForAReturnedConnectionThenTimesOut) {
  TempDir dir;
  Pool::Options options;
  options.acquire_timeout = 3s;        // wide enough for a loaded CI machine
  options.slow_acquire_warning = 0ms;  // any wait at all
  auto pool = Pool::open(dir.url(), options);
  std::vector<std::optional<Lease>> leases;
  for (int i = 0; i < 5; ++i) leases.emplace_back(pool.acquire());
  // Captured only from here: opening the five may itself be slow on a loaded machine.
  LogCapture log;

  // Given back while the sixth waits: the sixth gets it, with a slow-acquire warning.
  std::thread giver([&] {
    wait_for_borrowers(pool, 1);
    leases[0].reset();
  });
  auto sixth = pool.acquire();
  giver.join();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning slow acquire: waited ")) << log.lines()[0];

  // Nobody gives one back: the seventh fails after the timeout.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { pool.acquire(); }), "pool timed out while waiting for an open connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);

  leases[1].reset();
  EXPECT_NO_THROW(pool.acquire());
}

// With one connection for readers, a borrower waits while the one out comes back closed (past
// its lifetime, or broken by a failed commit): it opens a new one in that slot at once, rather
// than wait out its deadline for one that never comes.
TEST(Pool, ABorrowerWaitingForTheOnlyConnectionGetsANewOneWhenItComesBackClosed) {
  kestrune::testing::TestVfs disk;
  TempDir dir;
  Pool::Options options;
  options.max_connections = 1;
  options.acquire_timeout = 2s;
  // What a borrower on a thread of its own got, with `give_back` run while it waits.
  const auto borrower_after = [](const Pool& pool, const std::function<void()>& give_back) {
    std::string error = "not run";
    std::thread borrower([&] { error = error_of([&] { pool.acquire(); }); });
    wait_for_borrowers(pool, 1);
    give_back();
    borrower.join();
    return error;
  };
  {
    SCOPED_TRACE("past its lifetime");
    options.max_lifetime = 0s;
    const auto pool = Pool::open(dir.url("aged.db"), options);
    std::optional<Lease> out(pool.acquire());
    EXPECT_EQ(borrower_after(pool, [&] { out.reset(); }), "");
  }
  {
    SCOPED_TRACE("broken");
    options.max_lifetime = 1800s;
    const auto pool = Pool::open(dir.url("broken.db"), options);
    pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
    // The failed group's connection stays lent while its writer lives, and the next group has
    // the other one.
    std::optional<Tx> failed(pool.write());
    failed->exec("INSERT INTO t VALUES (1)");
    disk.fail_next_sync();
    EXPECT_EQ(error_of([&] { failed->commit(); }), "disk I/O error");
    const Tx next = pool.write();
    EXPECT_EQ(borrower_after(pool, [&] { failed.reset(); }), "");
  }
}

// While a restart holds the readers' gate closed, a new reader waits (here until its acquire
// deadline, past which it goes on), and opening the gate lets it on at once. A read on a thread
// that holds a reader's connection or the write turn, and the other uses, go through: each would
// otherwise wait for a restart that waits for it.
TEST(PoolGate, NewReadersWaitWhileItIsClosedAndTheOnesARestartWaitsForGoThrough) {
  using Use = ConnectionPool::Use;
  TempDir dir;
  Pool::Options options;
  options.acquire_timeout = 1s;
  ConnectionPool connections(parse_database_url(dir.url()), options, [](SQLite::Database&) {});
  // On a thread of its own, which holds no connection.
  const auto timed = [&](Use use) {
    std::chrono::steady_clock::duration took{};
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      connections.release(connections.acquire(use), use);
      took = std::chrono::steady_clock::now() - start;
    }).join();
    return took;
  };
  Connection* held = connections.acquire(Use::read);
  EXPECT_FALSE(connections.close_gate(std::chrono::steady_clock::now() + 10ms, [] { return false; }));

  EXPECT_GE(timed(Use::read), options.acquire_timeout);
  const auto start = std::chrono::steady_clock::now();
  connections.release(connections.acquire(Use::read), Use::read);  // a second read on this thread
  EXPECT_LT(std::chrono::steady_clock::now() - start, options.acquire_timeout);
  for (const Use use : {Use::read_in_write_turn, Use::group, Use::checkpoint, Use::restart}) {
    EXPECT_LT(timed(use), options.acquire_timeout) << int(use);
  }
  connections.release(held, Use::read);

  // Opened, the gate lets a waiting reader on long before its deadline.
  options.acquire_timeout = 30s;
  ConnectionPool patient(parse_database_url(dir.url()), options, [](SQLite::Database&) {});
  ASSERT_TRUE(patient.close_gate(std::chrono::steady_clock::now() + 1s, [] { return false; }));
  const auto opened = std::chrono::steady_clock::now();
  std::thread reader([&] { patient.release(patient.acquire(Use::read), Use::read); });
  patient.open_gate();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - opened, options.acquire_timeout);
}

// Through the pool: a read inside a write, while a WAL restart has closed the gate and waits in
// line for that write's turn, goes on at once. Waiting at the gate it would wait for itself,
// until its acquire deadline.
TEST(PoolGate, AReadInsideAWriteGoesOnWhileARestartWaitsForThatWritesTurn) {
  TempDir dir;
  Pool::Options options;
  options.wal_bound = 64 * 1024;
  options.group_members = 1;  // the turn goes from the first writer to the second, not its group
  options.acquire_timeout = 5s;
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x BLOB)");
  bool restart_in_line = false;
  std::chrono::steady_clock::duration took{};
  {
    auto first = pool.write();
    first.exec("INSERT INTO t VALUES (zeroblob(200000))");  // past the bound: a restart is due
    auto second = queue_writers(pool, 1, [&](std::size_t) {
      auto tx = pool.write();
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (pool.writers_waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      restart_in_line = pool.writers_waiting() == 1;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(query_text(pool.read().db(), "SELECT count(*) FROM t"), "1");
      took = std::chrono::steady_clock::now() - start;
      tx.commit();
    });
    first.commit();
    second[0].join();
  }
  ASSERT_TRUE(restart_in_line);
  EXPECT_LT(took, options.acquire_timeout / 2);
}

}  // namespace
}  // namespace kestrune::storage
