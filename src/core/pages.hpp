// Memory taken from the system in whole pages, outside malloc: zeroed, page-aligned, and
// given back to the system when freed (mmap on Linux, VirtualAlloc on Windows).
#pragma once

#include <cstddef>

namespace kestrune::core {

// Pages for `bytes`; nullptr when the system has no room.
void* map_pages(std::size_t bytes) noexcept;
// `bytes` as mapped.
void unmap_pages(void* pages, std::size_t bytes) noexcept;

}  // namespace kestrune::core
