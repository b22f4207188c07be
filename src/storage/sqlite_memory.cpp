#include "storage/sqlite_memory.hpp"

#include <mutex>

#include <sqlite3.h>

#include "storage/log.hpp"

namespace kestrune::storage {

namespace {

// Counted in pages, not bytes: each page of the cache also needs its header, so a block of
// the cache's 2,000 KiB would fall some pages short of it. SQLite takes no more than the
// cache holds, so this is the most pages 2,000 KiB can hold at the smallest page size.
constexpr int kPageCachePages = 2000 * 1024 / 512;

}  // namespace

void configure_sqlite_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, kPageCachePages) != SQLITE_OK) {
      storage_log()->debug("page cache blocks not set: SQLite was already in use");
    }
  });
}

}  // namespace kestrune::storage
