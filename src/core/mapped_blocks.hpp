// An allocator for what a request holds per document while it runs (the open items of a
// report, the open invoices a bank line is matched against): a block of 256 KiB or more is
// mapped from the system and unmapped when freed, so a long listing's large blocks leave no
// hole in malloc's arenas for small long-lived blocks to settle in. Smaller blocks come from
// operator new.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrune::core {

inline constexpr std::size_t kMappedBlockBytes = 256 * 1024;

// Throws std::bad_alloc when the system has no room.
void* allocate_block(std::size_t bytes, std::size_t alignment);
// `bytes` and `alignment` as allocated.
void free_block(void* block, std::size_t bytes, std::size_t alignment) noexcept;

template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_block(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_block(p, n * sizeof(T), alignof(T)); }

  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace kestrune::core
