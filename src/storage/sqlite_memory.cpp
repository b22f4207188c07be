#include "storage/sqlite_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sqlite3.h>
#include <sys/mman.h>

#include "storage/log.hpp"

namespace kestrune::storage {

namespace {

constexpr int kPageCacheKiB = 2000;
constexpr std::size_t kMappedFrom = 256 * 1024;

// Every block starts with its size and how it was taken; SQLite sees what follows. 16 bytes
// keep SQLite's blocks aligned as malloc's are.
struct alignas(16) Header {
  std::size_t size;
  bool mapped;
};
static_assert(sizeof(Header) == 16);

void* payload(Header* h) { return reinterpret_cast<char*>(h) + sizeof(Header); }
Header* header_of(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }

void* labelled(void* raw, std::size_t size, bool mapped) {
  auto* h = static_cast<Header*>(raw);
  h->size = size;
  h->mapped = mapped;
  return payload(h);
}

void* block_malloc(int n) {
  if (n <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(n);
  if (size >= kMappedFrom) {
    void* raw = ::mmap(nullptr, size + sizeof(Header), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return raw == MAP_FAILED ? nullptr : labelled(raw, size, true);
  }
  void* raw = std::malloc(size + sizeof(Header));
  return raw == nullptr ? nullptr : labelled(raw, size, false);
}

void block_free(void* p) {
  if (p == nullptr) return;
  Header* h = header_of(p);
  if (h->mapped) {
    ::munmap(h, h->size + sizeof(Header));
  } else {
    std::free(h);
  }
}

void* block_realloc(void* p, int n) {
  if (p == nullptr) return block_malloc(n);
  if (n <= 0) return nullptr;
  Header* h = header_of(p);
  const auto size = static_cast<std::size_t>(n);
  const bool mapped = size >= kMappedFrom;
  if (mapped && h->mapped) {
    void* raw = ::mremap(h, h->size + sizeof(Header), size + sizeof(Header), MREMAP_MAYMOVE);
    return raw == MAP_FAILED ? nullptr : labelled(raw, size, true);
  }
  if (!mapped && !h->mapped) {
    void* raw = std::realloc(h, size + sizeof(Header));
    return raw == nullptr ? nullptr : labelled(raw, size, false);
  }
  // Across the line between malloc and the system: a new block, and the old one's bytes.
  void* q = block_malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(h->size, size));
  block_free(p);
  return q;
}

int block_size(void* p) { return p == nullptr ? 0 : static_cast<int>(header_of(p)->size); }
int block_roundup(int n) { return (n + 7) & ~7; }
int block_init(void*) { return SQLITE_OK; }
void block_shutdown(void*) {}

}  // namespace

void configure_sqlite_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const sqlite3_mem_methods methods{block_malloc,  block_free, block_realloc,  block_size,
                                             block_roundup, block_init, block_shutdown, nullptr};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, -kPageCacheKiB) != SQLITE_OK) {
      storage_log()->debug("SQLite memory settings not made: SQLite was already in use");
    }
  });
}

}  // namespace kestrune::storage
