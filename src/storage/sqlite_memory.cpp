#include "storage/sqlite_memory.hpp"

#include <mutex>

#include <sqlite3.h>

#include "storage/log.hpp"

namespace kestrune::storage {

namespace {

constexpr int kPageCacheKiB = 2000;

}  // namespace

void configure_sqlite_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, -kPageCacheKiB) != SQLITE_OK) {
      storage_log()->debug("page cache blocks not set: SQLite was already in use");
    }
  });
}

}  // namespace kestrune::storage
