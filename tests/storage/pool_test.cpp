#include "storage/pool.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"
#include "storage/pool_fixture.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::pool::error_of;
using testing::pool::patient_pool;
using testing::pool::query_text;
using testing::pool::queue_writers;

class PoolKinds : public ::testing::TestWithParam<bool> {
 protected:
  std::string url() const { return GetParam() ? std::string("sqlite::memory:") : dir_.url(); }
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Storage, PoolKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "memory" : "file"; });

TEST_P(PoolKinds, EveryConnectionHasForeignKeysAndBusyTimeoutAndSeesOneDatabase) {
  auto pool = Pool::open(url());
  std::vector<Lease> leases;
  for (int i = 0; i < 5; ++i) leases.push_back(pool.acquire());
  leases[0].db().exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)");
  for (auto& lease : leases) {
    EXPECT_EQ(query_text(lease.db(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(query_text(lease.db(), "PRAGMA busy_timeout"), "10000");
    EXPECT_EQ(query_text(lease.db(), "SELECT x FROM t"), "7");
  }
}

TEST_P(PoolKinds, TransactionRollsBackUnlessCommitted) {
  auto pool = Pool::open(url());
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  {
    auto tx = pool.write();
    tx.db().exec("INSERT INTO t VALUES (1)");
  }
  {
    auto tx = pool.write();
    tx.db().exec("INSERT INTO t VALUES (2)");
    tx.commit();
  }
  {
    // A lease given back inside a transaction of its own is rolled back too.
    auto lease = pool.acquire();
    lease.db().exec("BEGIN; INSERT INTO t VALUES (3)");
  }
  auto tx = pool.read();
  EXPECT_EQ(query_text(tx.db(), "SELECT group_concat(x) FROM t"), "2");
}

TEST_P(PoolKinds, ServesConcurrentWriters) {
  auto pool = Pool::open(url());
  pool.acquire().db().exec("CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0)");
  constexpr int kThreads = 8;
  constexpr int kWrites = 50;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        try {
          // Read, then write: only safe because the write lock is held from BEGIN on.
          auto tx = pool.write();
          long n = std::stol(query_text(tx.db(), "SELECT n FROM counter"));
          SQLite::Statement up(tx.db(), "UPDATE counter SET n = ?1");
          up.bind(1, static_cast<int64_t>(n + 1));
          up.exec();
          tx.commit();
        } catch (const std::exception& e) {
          std::lock_guard lock(failure_mutex);
          if (failures++ == 0) first_failure = e.what();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(query_text(pool.acquire().db(), "SELECT n FROM counter"), std::to_string(kThreads * kWrites));
}

// Writers of one process wait for their turn, not in SQLite's busy handler: with a busy
// timeout far below how long each writer holds the lock, none of them fails.
TEST_P(PoolKinds, WritersOfOneProcessTakeTurnsBeforeTheBusyTimeout) {
  Pool::Options options;
  options.busy_timeout = 1ms;
  auto pool = Pool::open(url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  constexpr int kThreads = 4;
  constexpr int kWrites = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        try {
          auto tx = pool.write();
          tx.db().exec("INSERT INTO t VALUES (1)");
          std::this_thread::sleep_for(2ms);
          tx.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(query_text(pool.acquire().db(), "SELECT count(*) FROM t"), std::to_string(kThreads * kWrites));
}

constexpr const char* kEcho = "SELECT ?1 FROM (SELECT 1 UNION ALL SELECT 2)";

// One text is prepared once per connection; each use starts from the first row with no
// bindings left, also after an exception left mid-use.
TEST_P(PoolKinds, CachedStatementIsReusedAndStartsCleanAfterAnException) {
  auto pool = Pool::open(url());
  auto lease = pool.acquire();
  SQLite::Statement* first = nullptr;
  try {
    auto st = lease.statement(kEcho);
    first = &*st;
    st.bind(1, "left over");
    ASSERT_TRUE(st.executeStep());
    throw std::runtime_error("mid-use");
  } catch (const std::runtime_error&) {
  }
  auto st = lease.statement(kEcho);
  EXPECT_EQ(&*st, first);
  ASSERT_TRUE(st.executeStep());
  EXPECT_TRUE(st.getColumn(0).isNull());
  ASSERT_TRUE(st.executeStep());
  EXPECT_FALSE(st.executeStep());
}

// A text in use gets a statement of its own, and both step independently.
TEST_P(PoolKinds, NestedUseOfOneTextGetsItsOwnStatement) {
  auto pool = Pool::open(url());
  auto tx = pool.read();
  auto outer = tx.statement(kEcho);
  outer.bind(1, "outer");
  ASSERT_TRUE(outer.executeStep());
  {
    auto inner = tx.statement(kEcho);
    EXPECT_NE(&*inner, &*outer);
    inner.bind(1, "inner");
    ASSERT_TRUE(inner.executeStep());
    EXPECT_EQ(inner.getColumn(0).getString(), "inner");
  }
  EXPECT_EQ(outer.getColumn(0).getString(), "outer");
  ASSERT_TRUE(outer.executeStep());
  EXPECT_EQ(outer.getColumn(0).getString(), "outer");
}

// Writers that queue while one holds the turn share its commit group, up to its bound of
// members. Each member's work runs in its own savepoint: one that throws leaves nothing, the
// others commit; a COMMIT that fails (here a deferred foreign key, which only COMMIT checks)
// fails every member with its error and leaves nothing of any of them. A member after whose
// statement SQLite rolled back the whole transaction (INSERT OR ROLLBACK) ends the group: the
// members before it fail with that statement's error, the writer behind it commits alone.
// The same whether the writers behind write() and commit themselves or bring their work to
// run_write, which the first member then runs on its own thread.
class PoolGroupWriters : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Writers, PoolGroupWriters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "run_write" : "write"; });

TEST_P(PoolGroupWriters, AFailingMemberIsGoneAloneAndAFailedCommitFailsEveryMember) {
  const bool carried = GetParam();
  enum class Work { Insert, InsertThenThrow, BreakDeferredKey, RollBackAll };
  struct Case {
    const char* name;
    std::size_t group_members;
    std::vector<Work> queued;  // behind a first member that inserts 0
    const char* rows;          // group_concat of t.x afterwards
    const char* first_error;   // what the first member got
    const char* errors;        // what each member got, in the order of `queued`
    std::size_t commits;
  };
  const Case cases[] = {
      {"all_good", 64, {Work::Insert, Work::Insert, Work::Insert}, "0,1,2,3", "", ",,", 1},
      {"one_throws", 64, {Work::Insert, Work::InsertThenThrow, Work::Insert}, "0,1,3", "", ",refused,", 1},
      {"commit_fails",
       64,
       {Work::Insert, Work::BreakDeferredKey},
       "",
       "FOREIGN KEY constraint failed",
       "FOREIGN KEY constraint failed,FOREIGN KEY constraint failed",
       0},
      {"rolled_back_whole",
       64,
       {Work::Insert, Work::RollBackAll, Work::Insert},
       "3",
       "write transaction rolled back: UNIQUE constraint failed: u.k",
       "write transaction rolled back: UNIQUE constraint failed: u.k,UNIQUE constraint failed: u.k,",
       1},
      {"bound_of_two", 2, {Work::Insert, Work::Insert}, "0,1,2", "", ",", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pool::Options options;
    options.group_work = 60s;  // the group takes every queued writer however slow the machine
    options.group_members = c.group_members;
    auto pool = Pool::open(dir.url(), options);
    pool.acquire().db().exec(
        "CREATE TABLE p (id INTEGER PRIMARY KEY);"
        "CREATE TABLE t (x INTEGER, p INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TABLE u (k INTEGER UNIQUE); INSERT INTO u VALUES (1)");
    const std::size_t commits = pool.commits();

    std::vector<std::string> errors(c.queued.size());
    std::vector<std::thread::id> ran_on(c.queued.size());
    std::vector<std::thread> threads;
    std::string first_error;
    {
      auto first = pool.write();
      first.exec("INSERT INTO t (x) VALUES (0)");
      threads = queue_writers(pool, c.queued.size(), [&](std::size_t i) {
        const auto work = [&](Tx& tx) {
          ran_on[i] = std::this_thread::get_id();
          const std::string x = std::to_string(i + 1);
          if (c.queued[i] == Work::BreakDeferredKey) {
            tx.exec("INSERT INTO t (x, p) VALUES (" + x + ", 99)");
          } else {
            tx.exec("INSERT INTO t (x) VALUES (" + x + ")");
          }
          if (c.queued[i] == Work::RollBackAll) tx.exec("INSERT OR ROLLBACK INTO u VALUES (1)");
          if (c.queued[i] == Work::InsertThenThrow) throw core::ApiError::validation("refused");
        };
        try {
          if (carried) {
            pool.run_write(work);
          } else {
            auto tx = pool.write();
            work(tx);
            tx.commit();
          }
        } catch (const core::ApiError& e) {
          errors[i] = e.kind() == core::ApiError::Kind::Storage ? e.text() : "refused";
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
      first_error = error_of([&] { first.commit(); });
    }
    for (auto& t : threads) t.join();
    std::string got;
    for (std::size_t i = 0; i < errors.size(); ++i) got += (i ? "," : "") + errors[i];
    EXPECT_EQ(got, c.errors);
    EXPECT_EQ(first_error, c.first_error);
    EXPECT_EQ(query_text(pool.acquire().db(), "SELECT ifnull(group_concat(x), '') FROM (SELECT x FROM t ORDER BY x)"),
              c.rows);
    EXPECT_EQ(pool.commits() - commits, c.commits);
    // The first one behind joined the group in every case; brought along, it ran right here.
    EXPECT_EQ(ran_on[0] == std::this_thread::get_id(), carried);
  }
}

// A member that changes more pages than its savepoint keeps in memory (the rest goes to a
// temporary file) is still undone alone, and the members after it write on.
TEST(PoolGroups, AMemberChangingMorePagesThanItsUndoKeepsInMemoryIsStillUndoneAlone) {
  TempDir dir;
  auto pool = patient_pool(dir,
                           "CREATE TABLE t (x INTEGER); CREATE TABLE big (a INTEGER, b BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000)"
                           " INSERT INTO big SELECT i, randomblob(300) FROM n");  // about 2.5 MB
  const std::size_t commits = pool.commits();
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  {
    auto first = pool.write();
    first.exec("INSERT INTO t VALUES (0)");
    threads = queue_writers(pool, 2, [&](std::size_t i) {
      errors[i] = error_of([&] {
        pool.run_write([&](Tx& tx) {
          tx.exec(i == 0 ? "UPDATE big SET b = zeroblob(300)" : "UPDATE big SET a = a + 1");
          if (i == 0) throw core::ApiError::validation("refused");
        });
      });
    });
    EXPECT_EQ(error_of([&] { first.commit(); }), "");
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors[0], "refused");
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(pool.commits() - commits, 1u);
  auto lease = pool.acquire();
  EXPECT_EQ(query_text(lease.db(), "SELECT count(*) FROM t"), "1");
  EXPECT_EQ(query_text(lease.db(), "SELECT count(*) FROM big WHERE b = zeroblob(300)"), "0");
  EXPECT_EQ(query_text(lease.db(), "SELECT sum(a) FROM big"), std::to_string(8000 * 8001 / 2 + 8000));
}

// The work of run_write gives back what it returned; it does not commit itself, neither on
// its own thread nor run by a holder, and what it wrote before trying is undone.
TEST(PoolGroups, RunWriteGivesBackWhatItsWorkReturnedAndItsWorkDoesNotCommit) {
  TempDir dir;
  auto pool = patient_pool(dir, "CREATE TABLE t (x INTEGER)");
  const auto commits_itself = [&](int x) {
    try {
      pool.run_write([&](Tx& tx) {
        tx.exec("INSERT INTO t VALUES (" + std::to_string(x) + ")");
        tx.commit();
      });
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(pool.run_write([](Tx& tx) {
    tx.exec("INSERT INTO t VALUES (1)");
    return std::string("one");
  }),
            "one");
  const std::string refused = "the work of run_write does not commit: the pool does";
  EXPECT_EQ(commits_itself(2), refused);
  std::string behind;
  {
    auto first = pool.write();
    first.exec("INSERT INTO t VALUES (3)");
    auto threads = queue_writers(pool, 1, [&](std::size_t) { behind = commits_itself(4); });
    first.commit();
    threads[0].join();
  }
  EXPECT_EQ(behind, refused);
  EXPECT_EQ(query_text(pool.read().db(), "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,3");
}

// A write committed once has left its group: committing it again throws and leaves the turn,
// now another writer's, alone; the next writers commit as before.
TEST(PoolGroups, AWriteCommittedTwiceThrowsAndTheTurnGoesOn) {
  TempDir dir;
  auto pool = patient_pool(dir, "CREATE TABLE t (x INTEGER)");
  auto tx = pool.write();
  tx.exec("INSERT INTO t VALUES (1)");
  tx.commit();
  auto next = pool.write();
  EXPECT_THROW(tx.commit(), std::logic_error);
  next.exec("INSERT INTO t VALUES (2)");
  next.commit();
  EXPECT_EQ(query_text(pool.read().db(), "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,2");
}

// A sync that fails fails its group, and the group's connection is closed: the next groups
// commit on a fresh one. After a power cut the database holds exactly what was acknowledged.
TEST(PoolGroups, AFailedSyncFailsItsGroupAndItsConnectionIsNeverUsedAgain) {
  kestrune::testing::TestVfs disk;
  TempDir dir;
  {
    auto pool = Pool::open(dir.url());
    pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
    const auto insert = [&](int x) {
      auto tx = pool.write();
      tx.exec("INSERT INTO t VALUES (" + std::to_string(x) + ")");
      return error_of([&] { tx.commit(); });
    };
    EXPECT_EQ(insert(1), "");
    const std::size_t opens = disk.database_opens();
    disk.fail_next_sync();
    EXPECT_EQ(insert(2), "disk I/O error");
    for (int x = 3; x <= 5; ++x) EXPECT_EQ(insert(x), "");
    EXPECT_EQ(disk.database_opens(), opens + 1);
    disk.cut();
  }
  disk.power_on();
  SQLite::Database db((dir.path() / "kestrune.db").string());
  EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(db, "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,3,4,5");
}

// Descriptors of this process open on `file`: one per connection open to it.
std::size_t open_descriptors(const std::filesystem::path& file) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code bad;
    if (std::filesystem::equivalent(fd.path(), file, bad)) ++count;
  }
  return count;
}

// A group needs a connection with SQLite's own lock. With one connection for readers, a writer
// takes the one more kept for the write turn while the reader holds its own; a group that finds
// only a reader's idle connection, while the turn's is still lent to the writer of an earlier
// group that holds a statement on it, reopens that one with the lock in its slot. Readers take
// either kind, one at a time, and no third connection is ever opened.
TEST(PoolGroups, AGroupReopensAReadersConnectionInItsSlot) {
  TempDir dir;
  Pool::Options options;
  options.max_connections = 1;
  options.acquire_timeout = 1s;
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  const auto write = [&] {
    auto tx = pool.write();
    tx.exec("INSERT INTO t VALUES (1)");
    tx.commit();
    return tx;
  };
  for (int i = 1; i <= 3; ++i) {
    {
      auto lease = pool.acquire();
      std::thread(write).join();  // not waiting for the reader
    }
    EXPECT_EQ(query_text(pool.read().db(), "SELECT count(*) FROM t"), std::to_string(i));
  }
  {
    auto earlier = pool.write();
    earlier.exec("INSERT INTO t VALUES (1)");
    auto held = earlier.statement("SELECT count(*) FROM t");
    earlier.commit();
    write();
  }
  EXPECT_EQ(query_text(pool.read().db(), "SELECT count(*) FROM t"), "5");
  EXPECT_EQ(open_descriptors(dir.path() / "kestrune.db"), 2u);
  auto only = pool.acquire();
  EXPECT_EQ(error_of([&] { pool.acquire(); }), "pool timed out while waiting for an open connection");
}

// The next group opens on the connection the last group committed on, whose page cache still
// holds what it wrote, even while that group's writers have not ended yet. Not while one of
// them still holds a statement on it: stepping on, that writer would read what the next group
// has not committed. Nor once the connection has been open past its lifetime.
TEST(PoolGroups, TheNextGroupOpensOnTheConnectionTheLastOneCommittedOn) {
  struct Case {
    const char* name;
    bool keeps_statement;  // the first writer steps a statement before its commit and after
    std::chrono::seconds max_lifetime;
    bool same_connection;
  } cases[] = {
      {"the first writer holds nothing more", false, 1800s, true},
      {"the first writer still steps a statement", true, 1800s, false},
      {"past its lifetime", false, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pool::Options options;
    options.max_lifetime = c.max_lifetime;
    auto pool = Pool::open(dir.url(), options);
    pool.acquire().db().exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)");
    auto first = pool.write();
    first.exec("INSERT INTO t VALUES (3)");
    std::optional<CachedStatement> rows;
    if (c.keeps_statement) {
      rows.emplace(first.statement("SELECT x FROM t"));
      ASSERT_TRUE(rows->executeStep());
    }
    first.commit();
    {
      auto second = pool.write();
      EXPECT_EQ(second.db().getHandle() == first.db().getHandle(), c.same_connection);
      second.exec("INSERT INTO t VALUES (4)");
      if (rows) {
        std::string seen;
        while (rows->executeStep()) seen += rows->getColumn(0).getString();
        EXPECT_EQ(seen, "23");
      }
      second.commit();
    }
    rows.reset();
    EXPECT_EQ(query_text(pool.read().db(), "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,2,3,4");
  }
}

// A member's commit() returns only with its group's durable commit: until then a reader
// sees none of the group, and a writer alone commits at once.
TEST(PoolGroups, AMemberReturnsAndIsSeenOnlyOnceItsGroupHasCommitted) {
  TempDir dir;
  auto pool = patient_pool(dir, "CREATE TABLE t (x INTEGER)");
  const auto count = [&] { return query_text(pool.read().db(), "SELECT count(*) FROM t"); };

  std::atomic<bool> first_in{false};
  std::atomic<bool> first_returned{false};
  std::atomic<bool> second_running{false};
  std::atomic<bool> seen{false};
  std::thread first([&] {
    auto tx = pool.write();
    // Its members return together and end the statements they kept at the same time, so the
    // group's connection has SQLite's own lock.
    EXPECT_NE(sqlite3_db_mutex(tx.db().getHandle()), nullptr);
    tx.exec("INSERT INTO t VALUES (1)");
    first_in = true;
    while (pool.writers_waiting() < 1) std::this_thread::yield();
    tx.commit();
    first_returned = true;
  });
  std::thread second([&] {
    while (!first_in) std::this_thread::yield();
    auto tx = pool.write();
    tx.exec("INSERT INTO t VALUES (2)");
    second_running = true;
    while (!seen) std::this_thread::yield();
    tx.commit();
  });
  while (!second_running) std::this_thread::yield();
  EXPECT_EQ(count(), "0");
  EXPECT_FALSE(first_returned);
  seen = true;
  first.join();
  second.join();
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(pool.commits(), 1u);

  auto alone = pool.write();
  alone.exec("INSERT INTO t VALUES (3)");
  alone.commit();
  EXPECT_EQ(count(), "3");
  EXPECT_EQ(pool.commits(), 2u);
}

// While syncs are slow a group goes on taking queued writers past the configured time, for as
// long as the last commit took: closing it earlier would keep the rest for one commit more.
TEST(PoolGroups, AGroupTakesWritersForAsLongAsTheLastCommitTook) {
  kestrune::testing::TestVfs slow_disk;
  slow_disk.set_sync_delay(100ms);
  TempDir dir;
  Pool::Options options;
  options.group_work = 15ms;  // the second writer below leaves past it
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec("CREATE TABLE t (x INTEGER)");
  const auto insert = [](Tx& tx) {
    std::this_thread::sleep_for(10ms);
    tx.exec("INSERT INTO t VALUES (1)");
  };
  {
    auto alone = pool.write();  // a commit of at least one slow sync
    insert(alone);
    alone.commit();
  }
  const std::size_t commits = pool.commits();
  std::vector<std::thread> threads;
  {
    auto first = pool.write();
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        auto tx = pool.write();
        insert(tx);
        tx.commit();
      });
    }
    while (pool.writers_waiting() < 3) std::this_thread::yield();
    insert(first);
    first.commit();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.commits() - commits, 1u);
  EXPECT_EQ(query_text(pool.read().db(), "SELECT count(*) FROM t"), "5");
}

}  // namespace
}  // namespace kestrune::storage
