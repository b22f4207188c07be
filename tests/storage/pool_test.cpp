#include "storage/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "storage/connection_pool.hpp"
#include "storage/fixture.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;

std::string query_text(SQLite::Database& db, const char* sql) {
  SQLite::Statement st(db, sql);
  return st.executeStep() ? st.getColumn(0).getString() : "";
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ApiError& e) {
    return e.text();
  }
  return "";
}

struct UrlCase {
  const char* name;
  const char* url;
  const char* file_path;  // database_file_path
  const char* target;     // parse_database_url rendered: "memory", "file <path>", "ro <path>", or "! <error>"
};

std::string render(const std::string& url) {
  try {
    auto t = parse_database_url(url);
    if (t.memory) return "memory";
    return (t.read_only ? "ro " : "file ") + t.path;
  } catch (const core::ApiError& e) {
    return "! " + e.text();
  }
}

TEST(DatabaseUrl, ReadsEveryForm) {
  const UrlCase cases[] = {
      {"memory", "sqlite::memory:", "", "memory"},
      {"memory_with_slashes", "sqlite://:memory:", "", "memory"},
      {"default", "sqlite:./data/kestrune.db", "./data/kestrune.db", "file ./data/kestrune.db"},
      {"bare_name", "sqlite:kestrune.db", "kestrune.db", "file kestrune.db"},
      {"slashes_relative", "sqlite://data/k.db", "data/k.db", "file data/k.db"},
      {"slashes_absolute", "sqlite:///var/k.db", "/var/k.db", "file /var/k.db"},

      {"query_dropped_from_path", "sqlite:data/k.db?mode=rwc", "data/k.db", "file data/k.db"},
      {"query_with_slash", "sqlite://data/k.db?mode=rw", "data/k.db", "file data/k.db"},
      {"read_only", "sqlite:k.db?mode=ro", "k.db", "ro k.db"},
      {"empty_query", "sqlite:k.db?", "k.db", "file k.db"},

      {"unknown_parameter", "sqlite:k.db?cache=shared", "k.db",
       "! unknown query parameter `cache` while parsing connection URL"},
      {"unknown_mode", "sqlite:k.db?mode=memory", "k.db",
       "! unknown value `memory` for `mode` while parsing connection URL"},
      {"no_file", "sqlite:", "", "! database URL names no file"},
      {"other_scheme", "postgres://localhost/k", "",
       "! unsupported database URL: expected sqlite:path or sqlite::memory:"},
      {"scheme_letter_case", "SQLITE:k.db", "", "! unsupported database URL: expected sqlite:path or sqlite::memory:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database_file_path(c.url), c.file_path);
    EXPECT_EQ(render(c.url), c.target);
  }
}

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

// Starts `n` writers one after another, each once the one before waits for its turn, so that
// they queue in the order of their index; `work(i)` runs in each writer's thread.
// A pool on `dir` whose groups take every queued writer however slow the machine, with
// `schema` made.
Pool patient_pool(const TempDir& dir, const std::string& schema) {
  Pool::Options options;
  options.group_work = 60s;
  auto pool = Pool::open(dir.url(), options);
  pool.acquire().db().exec(schema);
  return pool;
}

std::vector<std::thread> queue_writers(const Pool& pool, std::size_t n, const std::function<void(std::size_t)>& work) {
  std::vector<std::thread> threads;
  const std::size_t before = pool.writers_waiting();
  for (std::size_t i = 0; i < n; ++i) {
    threads.emplace_back(work, i);
    while (pool.writers_waiting() < before + i + 1) std::this_thread::yield();
  }
  return threads;
}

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
  options.acquire_timeout = 3s;  // wide enough for a loaded CI machine
  options.slow_acquire_warning = 50ms;
  auto pool = Pool::open(dir.url(), options);
  std::vector<std::optional<Lease>> leases;
  for (int i = 0; i < 5; ++i) leases.emplace_back(pool.acquire());
  // Captured only from here: opening the five may itself be slow on a loaded machine.
  LogCapture log;

  // Given back while the sixth waits: the sixth gets it, with a slow-acquire warning.
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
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
    std::this_thread::sleep_for(100ms);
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

// Checkpoints run beside the commits, on a thread of the pool, and no commit syncs for one;
// when they cannot catch up with a steady stream of writes, the thread starts the WAL over past
// its bound, and past twice the bound the writers wait for that restart to begin, so it stays
// bounded however slowly the thread runs on this machine. Pages of 512 bytes keep the bound a
// few megabytes.
TEST(PoolCheckpoints, RunBesideTheCommitsAndTheWalStaysBounded) {
  const auto writer = std::this_thread::get_id();
  std::atomic<int> writer_syncs{0};
  kestrune::testing::TestVfs disk;
  disk.set_before_sync([&] {
    if (std::this_thread::get_id() == writer) {
      ++writer_syncs;
      return;
    }
    // The pool's checkpoints lag behind: each of their syncs lasts ten of the writer's commits
    // (or 20 ms, while the writer is held back), however fast the two run on this machine.
    const int at = writer_syncs;
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (writer_syncs < at + 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(200us);
  });
  TempDir dir;
  const auto file = dir.path() / "kestrune.db";
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA page_size = 512; CREATE TABLE t (x BLOB)");
  }
  constexpr int kCommits = 175;
  constexpr int kPagesPerCommit = 200;             // at least: a 100 kB blob in 512-byte pages
  constexpr std::uintmax_t kMostWalPages = 20000;  // of the 35,000 written
  int heavy_commits = 0;                           // commits that synced more than their frames and the WAL's header
  std::uintmax_t most_wal = 0;
  {
    Pool::Options options;
    options.wal_bound = 4000 * (512 + 24);  // well below kMostWalPages: the restart runs beside the writer
    auto pool = Pool::open(dir.url(), options);
    for (int i = 0; i < kCommits; ++i) {
      auto tx = pool.write();
      tx.exec("INSERT INTO t VALUES (zeroblob(100000))");
      const int before = writer_syncs;
      tx.commit();
      if (writer_syncs - before > 2) ++heavy_commits;
      most_wal = std::max(most_wal, std::filesystem::file_size(dir.path() / "kestrune.db-wal"));
    }
  }
  EXPECT_LE(heavy_commits, kCommits * kPagesPerCommit / 10000);
  EXPECT_LE(most_wal, kMostWalPages * (512 + 24));
  SQLite::Database db(file.string());
  EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM t"), std::to_string(kCommits));
}

// A pool on a file with one table of blobs, its WAL bounded at `bound` bytes.
struct BlobPool {
  explicit BlobPool(std::size_t bound) : bound(bound), pool(Pool::open(dir.url(), options(bound))) {
    pool.acquire().db().exec("CREATE TABLE t (x BLOB)");
  }
  static Pool::Options options(std::size_t bound) {
    Pool::Options options;
    options.wal_bound = bound;
    return options;
  }
  std::filesystem::path wal() const { return dir.path() / "kestrune.db-wal"; }
  std::uintmax_t wal_size() const { return std::filesystem::file_size(wal()); }
  // The times the WAL has started over, which its header counts.
  std::uint32_t start_overs() const {
    std::ifstream file(wal(), std::ios::binary);
    unsigned char count[4] = {};
    file.seekg(12);
    file.read(reinterpret_cast<char*>(count), sizeof count);
    return (std::uint32_t{count[0]} << 24) | (count[1] << 16) | (count[2] << 8) | count[3];
  }
  // One write transaction of one row of `bytes` zero bytes.
  void insert(int bytes) const {
    auto tx = pool.write();
    tx.exec("INSERT INTO t VALUES (zeroblob(" + std::to_string(bytes) + "))");
    tx.commit();
  }
  // The rows are all there and the file is sound.
  void expect_rows(int rows) const {
    auto tx = pool.read();
    EXPECT_EQ(query_text(tx.db(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(tx.db(), "SELECT count(*) FROM t"), std::to_string(rows));
  }

  TempDir dir;
  std::size_t bound;
  Pool pool;
};

// Reads one after the other on a thread of their own, each kept until the next has begun and
// then until the next commit (or 20 ms): a snapshot is open at every moment, so the WAL never
// starts over by itself and the readers' gate never drains. A checkpoint that does not wait for
// the older one never copies the whole WAL; one that holds the writers back gets it within its
// wait.
class OverlappingReaders {
 public:
  // `commits` counts the writer's commits.
  OverlappingReaders(const Pool& pool, const std::atomic<int>& commits)
      : thread_([this, &pool, &commits] {
          std::optional<Tx> older;
          while (!stop_) {
            const int seen = commits;
            Tx newer = pool.read();
            query_text(newer.db(), "SELECT count(*) FROM t");  // its snapshot, kept to its end
            const auto held = std::chrono::steady_clock::now();
            while (!stop_ && commits == seen && std::chrono::steady_clock::now() - held < 20ms) {
              std::this_thread::yield();
            }
            older.reset();
            older.emplace(std::move(newer));
            ++reads_;
          }
        }) {
    while (reads_ == 0) std::this_thread::yield();
  }
  ~OverlappingReaders() {
    stop_ = true;
    thread_.join();
  }
  OverlappingReaders(const OverlappingReaders&) = delete;
  OverlappingReaders& operator=(const OverlappingReaders&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::thread thread_;  // last: it uses the flags above
};

// Past its bound the pool starts the WAL over under overlapping readers with a checkpoint that
// waits for the readers on older snapshots: the WAL file stays near its bound.
TEST(PoolCheckpoints, TheWalStartsOverPastItsBoundUnderOverlappingReaders) {
  const BlobPool db(std::size_t{1} << 20);
  std::atomic<int> commits{0};
  constexpr int kCommits = 400;
  std::uintmax_t most_wal = 0;
  {
    const OverlappingReaders readers(db.pool, commits);
    // 40 MB in all, forty times the bound: a WAL that never starts over ends past 40 MB, one
    // that does stays within a few bounds, and more when a loaded machine gives the restart
    // its turn late.
    for (int i = 0; i < kCommits; ++i) {
      db.insert(100000);
      ++commits;
      most_wal = std::max(most_wal, db.wal_size());
    }
  }
  EXPECT_LE(most_wal, 15 * db.bound);
  db.expect_rows(kCommits);
}

// Writers asked for another restart while one waited its turn; once that one has started the
// WAL over they asked for nothing: with the writes stopped, no restart closes the readers' gate
// to wait for the new WAL to grow past the old one's length.
TEST(PoolCheckpoints, OnceTheWalHasStartedOverNewReadersDoNotWait) {
  const BlobPool db(std::size_t{1} << 20);
  std::atomic<int> commits{0};
  const OverlappingReaders readers(db.pool, commits);
  db.insert(100000);
  const auto before = db.start_overs();
  for (int i = 0; db.start_overs() == before; ++i) {
    ASSERT_LT(i, 400) << "the WAL never started over";
    db.insert(100000);
    ++commits;
  }
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 20; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const Tx tx = db.pool.read();
    longest = std::max(longest, std::chrono::steady_clock::now() - asked);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(longest, 250ms);
}

// Once the WAL has started over by itself (every frame copied, and no reader on it, when a
// commit began), the next checkpoint falls due 1,000 pages into the new WAL, not where the old
// one's schedule had it.
TEST(PoolCheckpoints, OnceTheWalStartsOverByItselfTheNextCheckpointFallsDueInTheNewWal) {
  const auto writer = std::this_thread::get_id();
  std::atomic<int> checkpoint_syncs{0};
  kestrune::testing::TestVfs disk;
  disk.set_before_sync([&] {
    if (std::this_thread::get_id() != writer) ++checkpoint_syncs;
  });
  const BlobPool db(std::size_t{16} << 20);
  const auto synced = [&](int syncs) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (checkpoint_syncs < syncs && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return checkpoint_syncs >= syncs;
  };
  // About 100 pages each: the first checkpoint falls due at 1,000 pages, the next at 2,000.
  for (int i = 0; i < 15; ++i) db.insert(400000);
  ASSERT_TRUE(synced(1));  // the first has copied
  {
    // Once it has ended, the rest copied too: the next commit starts the WAL over.
    SQLite::Database own((db.dir.path() / "kestrune.db").string(), SQLite::OPEN_READWRITE);
    ASSERT_EQ(query_text(own, "PRAGMA journal_mode"), "wal");
    for (int i = 0;; ++i) {
      ASSERT_LT(i, 10000);
      int frames = 0, copied = 0;
      const int rc = sqlite3_wal_checkpoint_v2(own.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
      if (rc == SQLITE_OK && frames > 0 && copied == frames) break;
      std::this_thread::sleep_for(1ms);  // busy: the pool's has not ended
    }
  }
  const auto start_overs = db.start_overs();
  const int syncs = checkpoint_syncs;
  for (int i = 0; i < 12; ++i) db.insert(400000);
  ASSERT_EQ(db.start_overs(), start_overs + 1);
  EXPECT_TRUE(synced(syncs + 1));
}

// Readers on threads of their own that overlap without a pause, each staying longer than the
// writers are ever held back (800 ms): a restart that waits with the writers held back never
// finds a moment without a reader on an older snapshot. Holding new readers back while those
// out finish finds one, and the WAL starts over.
TEST(PoolCheckpoints, TheWalStartsOverUnderReadersThatEachOutstayTheWritersWait) {
  const BlobPool db(std::size_t{4} << 20);
  std::atomic<bool> stop{false};
  std::atomic<int> reading{0};
  const auto reader = [&] {
    while (!stop) {
      Tx tx = db.pool.read();
      query_text(tx.db(), "SELECT count(*) FROM t");
      ++reading;
      std::this_thread::sleep_for(900ms);
      --reading;
    }
  };
  std::thread first(reader);
  while (reading == 0) std::this_thread::yield();
  std::this_thread::sleep_for(450ms);
  std::thread second(reader);
  for (int i = 0; i < 120; ++i) db.insert(100000);  // three bounds
  ASSERT_GT(db.wal_size(), 2 * db.bound);
  // The restart is tried again every quarter of the bound; slow writes from here (1 MB/s) do
  // not outgrow a wait for the readers.
  const auto until = std::chrono::steady_clock::now() + 30s;
  int commits = 120;
  while (db.wal_size() > db.bound && std::chrono::steady_clock::now() < until) {
    db.insert(20000);
    ++commits;
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_LE(db.wal_size(), db.bound) << "after " << commits << " commits";
  db.expect_rows(commits);
}

// A reader that stays long keeps the WAL from starting over, and it grows far past its bound;
// once that reader is gone and the WAL starts over, the file is cut back to the bound.
TEST(PoolCheckpoints, TheWalFileShrinksToItsBoundAfterALongReader) {
  const BlobPool db(std::size_t{1} << 20);
  {
    Tx reader = db.pool.read();
    query_text(reader.db(), "SELECT count(*) FROM t");
    for (int i = 0; i < 30; ++i) db.insert(100000);
    ASSERT_GT(db.wal_size(), 2 * db.bound);
  }
  // Each commit gives the restart, due every quarter of the bound, its turn in the queue.
  int commits = 0;
  for (; commits < 100 && db.wal_size() > db.bound; ++commits) db.insert(100000);
  EXPECT_LE(db.wal_size(), db.bound) << "after " << commits << " commits";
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

// Each connection's page cache lives in one block of its own, as large as the cache: a
// connection that fills its whole cache, and reads again after another connection's write
// dropped its pages, takes no page from malloc.
TEST(PoolPageCache, AFullCacheAfterAnotherConnectionsWritesTakesNoPageFromMalloc) {
  TempDir dir;
  auto pool = Pool::open(dir.url());  // before SQLite's first use, which fixes its memory set-up
  constexpr int kRows = 1000;         // a page each, twice the pages the cache holds
  {
    // Written beside the pool, and the WAL emptied: the pool's checkpoint thread, whose new
    // connection would take a page-sized buffer from malloc, has no cause to start.
    SQLite::Database db((dir.path() / "kestrune.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO t SELECT zeroblob(3000) FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  auto reader = pool.acquire();
  auto writer = pool.acquire();
  writer.db().exec("INSERT INTO t VALUES (zeroblob(3000))");  // its first write takes a page-sized buffer
  sqlite3_int64 overflow = 0, most = 0;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &most, 1), SQLITE_OK);
  const sqlite3_int64 before = overflow;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(query_text(reader.db(), "SELECT count(*) FROM t WHERE length(x) = 3000"),
              std::to_string(kRows + 1 + round));
    writer.db().exec("INSERT INTO t VALUES (zeroblob(3000))");
  }
  int used = 0, highwater = 0;
  ASSERT_EQ(sqlite3_db_status(reader.db().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0), SQLITE_OK);
  EXPECT_GT(used, 1900 * 1024);  // the cache was full
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &most, 0), SQLITE_OK);
  EXPECT_EQ(most, before);
}

}  // namespace
}  // namespace kestrune::storage

namespace kestrune::storage {
namespace {

TEST(PoolFiles, DatabaseAndItsWalAndShmAreOwnerOnly) {
  testing::TempDir dir;
  const auto old_mask = ::umask(022);
  {
    auto pool = Pool::open(dir.url());
    auto lease = pool.acquire();
    lease.db().exec("CREATE TABLE t (x)");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto file = dir.path() / (std::string("kestrune.db") + suffix);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace kestrune::storage
