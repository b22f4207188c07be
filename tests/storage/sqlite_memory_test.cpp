#include <string>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/pool_fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::TempDir;
using testing::pool::query_text;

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
