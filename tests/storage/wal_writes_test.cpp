#include "storage/wal_writes.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::storage {
namespace {

using testing::TempDir;

std::string query_text(SQLite::Database& db, const char* sql) {
  SQLite::Statement st(db, sql);
  return st.executeStep() ? st.getColumn(0).getString() : "";
}

// The pool's writes reach the WAL gathered: a commit of several pages in one write, and one
// far larger than the page cache (whose pages SQLite writes to the WAL and reads back before
// the commit) in pieces, each one write for dozens of frames. Either way the file reads back
// whole through a connection of SQLite's own.
TEST(WalWrites, ACommitReachesItsWalInOneWriteAndALargeOneInPieces) {
  struct Case {
    const char* name;
    int rows;                      // inserted by one write, 400 bytes each
    std::size_t frames;            // at least, of the commit
    std::size_t frames_per_write;  // at least
  };
  // The page cache holds 2,000 KiB (500 pages); the larger write is about 5 MB.
  const Case cases[] = {{"small", 20, 3, 3}, {"larger_than_the_cache", 12'000, 1'000, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestrune::testing::TestVfs disk;
    TempDir dir;
    const auto wal = dir.path() / "kestrune.db-wal";
    std::size_t frames = 0;
    std::size_t writes = 0;
    {
      auto pool = Pool::open(dir.url());
      pool.acquire().db().exec("CREATE TABLE t (x INTEGER, b BLOB); CREATE INDEX t_x ON t (x)");
      const auto wal_before = std::filesystem::file_size(wal);
      const std::size_t writes_before = disk.wal_writes();
      pool.run_write([&](Tx& tx) {
        tx.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.rows) +
                ") INSERT INTO t SELECT i, randomblob(400) FROM n");
      });
      writes = disk.wal_writes() - writes_before;
      frames = (std::filesystem::file_size(wal) - wal_before) / (4096 + 24);
    }
    EXPECT_GE(frames, c.frames);
    EXPECT_GE(frames, c.frames_per_write * writes) << writes << " writes";
    SQLite::Database db((dir.path() / "kestrune.db").string());
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(db, "SELECT sum(x) FROM t"), std::to_string(c.rows * (c.rows + 1) / 2));
  }
}

}  // namespace
}  // namespace kestrune::storage
