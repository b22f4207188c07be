#include "storage/sqlite_memory.hpp"

#include <mutex>

#include <sqlite3.h>

#include "storage/log.hpp"
#include "storage/write_limit.hpp"

namespace kestrune::storage {

namespace {

// Counted in pages, not bytes: each page of the cache also needs its header, so a block of
// the cache's 2,000 KiB would fall some pages short of it. SQLite takes no more than the
// cache holds, so this is the most pages 2,000 KiB can hold at the smallest page size.
constexpr int kPageCachePages = 2000 * 1024 / 512;

// What a write's savepoint keeps of the pages it changes, to undo it alone, stays in memory up
// to this size, and past it goes to a temporary file until the transaction ends. At SQLite's
// default of 64 KiB a member of a commit group that changes more than fifteen pages sends
// every page the later members of its group change to that file too. The spill writes what was
// kept in one write, so it keeps no more than one write may hold (storage/write_limit.hpp);
// never spilling would keep a whole table's pages in memory for one large delete.
constexpr int kSavepointJournalBytes = static_cast<int>(kMaxWriteBytes);

}  // namespace

void configure_sqlite_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Counting every allocation for sqlite3_memory_used() takes one mutex of the process around
    // each of them, which every connection's thread then waits for; nothing reads the count.
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, kPageCachePages) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kSavepointJournalBytes) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) {
      storage_log()->debug(
          "page cache blocks, savepoint journal size or memory count not set: SQLite was already in use");
    }
  });
}

}  // namespace kestrune::storage
