#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/pool_fixture.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::pool::Holdpoint;
using testing::pool::query_text;

// Checkpoints run beside the commits, on a thread of the pool, and no commit syncs for one;
// when they cannot catch up with a steady stream of writes, the thread starts the WAL over past
// its bound, and past twice the bound the writers wait for that restart, so the WAL stays
// within a few bounds however slowly the thread runs on this machine, and however late it is
// run. Pages of 512 bytes keep the bound a few megabytes.
TEST(PoolCheckpoints, RunBesideTheCommitsAndTheWalStaysBounded) {
  const struct Case {
    const char* name;
    int sync_lag;     // how many of the writer's syncs each of the checkpoints' syncs lasts
    int restart_lag;  // and a restart, once begun, before it asks for the write turn
  } cases[] = {
      {"checkpoints that lag", 10, 0},
      {"checkpoints that lag far behind", 150, 0},
      {"a restart whose thread runs late", 10, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writer = std::this_thread::get_id();
    std::atomic<int> writer_syncs{0};
    // The pool's thread lags behind however fast the two run on this machine: it waits for
    // `syncs` of the writer's, or until the writer has synced nothing for 20 ms (it is held
    // back).
    const auto lag_behind = [&](int syncs) {
      int seen = writer_syncs;
      const int until = seen + syncs;
      for (auto quiet = std::chrono::steady_clock::now();
           seen < until && std::chrono::steady_clock::now() - quiet < 20ms;) {
        std::this_thread::sleep_for(200us);
        if (writer_syncs != seen) {
          seen = writer_syncs;
          quiet = std::chrono::steady_clock::now();
        }
      }
    };
    kestrune::testing::TestVfs disk;
    disk.set_before_sync([&] {
      if (std::this_thread::get_id() == writer) {
        ++writer_syncs;
      } else {
        lag_behind(c.sync_lag);
      }
    });
    TempDir dir;
    const auto file = dir.path() / "kestrune.db";
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec("PRAGMA page_size = 512; CREATE TABLE t (x BLOB)");
    }
    constexpr int kCommits = 175;
    constexpr int kPagesPerCommit = 200;  // at least: a 100 kB blob in 512-byte pages
    constexpr int kBoundPages = 4000;     // of the 35,000 written
    int heavy_commits = 0;                // commits that synced more than their frames and the WAL's header
    std::uintmax_t most_wal = 0;
    {
      Pool::Options options;
      options.wal_bound = kBoundPages * (512 + 24);
      if (c.restart_lag > 0) options.restart_hooks.before_turn = [&] { lag_behind(c.restart_lag); };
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
    // Past twice the bound the writers wait for the restart, which lets them write at most a
    // quarter of the bound more while it waits for the readers: a little over two bounds. Writers
    // that went on would reach past five here.
    EXPECT_LE(most_wal, std::uintmax_t{5} * kBoundPages * (512 + 24));
    SQLite::Database db(file.string());
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM t"), std::to_string(kCommits));
  }
}

// A restart's waits for the readers on a millisecond clock, so that no test waits out the
// defaults: holding the writers back outlasts the 5 ms an overlapping reader (below) keeps
// its snapshot.
Pool::Options quick_restarts() {
  Pool::Options options;
  options.restart_drain = 50ms;
  options.restart_hold = 40ms;
  options.restart_attempt = 2ms;
  return options;
}

// A pool on a file with one table of blobs, its WAL bounded at `bound` bytes.
struct BlobPool {
  explicit BlobPool(std::size_t bound, Pool::Options options = quick_restarts())
      : bound(bound), pool(Pool::open(dir.url(), bounded(options, bound))) {
    pool.acquire().db().exec("CREATE TABLE t (x BLOB)");
  }
  static Pool::Options bounded(Pool::Options options, std::size_t bound) {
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
// then until the next commit (or 5 ms): a snapshot is open at every moment, so the WAL never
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
            while (!stop_ && commits == seen && std::chrono::steady_clock::now() - held < 5ms) {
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

// A restart that holds the writers back waits for the reader on an older snapshot of a reader
// slot. That reader leaves, the next one takes the same slot at the newest snapshot, and readers
// that overlap keep the slot from then on: the restart still starts the WAL over within its
// wait, since each of its attempts looks at the readers anew.
TEST(PoolCheckpoints, TheWalStartsOverWhenTheSlotItWaitsForMovesOnToTheNewestSnapshot) {
  Holdpoint waits;  // the restart waits for the first reader, until the next ones overlap on its slot
  Pool::Options options = quick_restarts();
  options.restart_hold = 250ms;  // the readers' slot frees within 5 ms, however loaded the machine
  options.restart_hooks.attempt_waits = [&] { waits.arrive(); };
  const BlobPool db(std::size_t{1} << 20, options);
  db.insert(1000);
  {
    // Three connections open: the first reader's, the writers' and one for the restart. One
    // that opened for the restart would read as it opens, at the newest snapshot, and the
    // reader after the first would take that slot instead.
    std::vector<Tx> opened;
    for (int i = 0; i < 3; ++i) {
      opened.push_back(db.pool.read());
      query_text(opened.back().db(), "SELECT count(*) FROM t");
    }
  }
  std::optional<Tx> first = db.pool.read();
  query_text(first->db(), "SELECT count(*) FROM t");  // a reader slot, at this snapshot
  const auto start_overs = db.start_overs();
  std::atomic<int> commits{1};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      db.insert(100000);
      ++commits;
    }
  });
  EXPECT_TRUE(waits.arrived(10s)) << "no restart waited for the reader";
  first.reset();
  {
    const OverlappingReaders readers(db.pool, commits);  // in the slot the first one left
    waits.release();
    stop = true;
    writer.join();
    db.insert(1000);  // after the restart: a new WAL counts it in its header at the first write
    ++commits;
    EXPECT_GT(db.start_overs(), start_overs);
  }
  db.expect_rows(commits);
}

// Writers asked for another restart while one waited its turn; once that one has started the
// WAL over they asked for nothing: with the writes stopped, no restart closes the readers' gate
// to wait for the new WAL to grow past the old one's length.
TEST(PoolCheckpoints, OnceTheWalHasStartedOverNewReadersDoNotWait) {
  Pool::Options options = quick_restarts();
  options.restart_drain = 200ms;  // what a new reader would wait at a closed gate
  const BlobPool db(std::size_t{1} << 20, options);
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
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(longest, options.restart_drain / 2);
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
// writers are ever held back (here 40 ms): a restart that waits with the writers held back never
// finds a moment without a reader on an older snapshot. Holding new readers back while those
// out finish finds one, and the WAL starts over.
TEST(PoolCheckpoints, TheWalStartsOverUnderReadersThatEachOutstayTheWritersWait) {
  Pool::Options options = quick_restarts();
  options.restart_hold = 5ms;    // eight bounds' length and more: 40 ms
  options.restart_drain = 60ms;  // 120 ms from twice the bound
  constexpr auto kStay = 90ms;   // past the longest hold, within the drain
  const BlobPool db(std::size_t{4} << 20, options);
  std::atomic<bool> stop{false};
  std::atomic<int> reading{0};
  const auto reader = [&] {
    while (!stop) {
      Tx tx = db.pool.read();
      query_text(tx.db(), "SELECT count(*) FROM t");
      ++reading;
      std::this_thread::sleep_for(kStay);
      --reading;
    }
  };
  std::thread first(reader);
  while (reading == 0) std::this_thread::yield();
  std::this_thread::sleep_for(kStay / 2);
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

}  // namespace
}  // namespace kestrune::storage
