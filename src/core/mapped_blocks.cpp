#include "core/mapped_blocks.hpp"

#include <new>

#include "core/pages.hpp"

namespace kestrune::core {

void* allocate_block(std::size_t bytes, std::size_t alignment) {
  if (bytes >= kMappedBlockBytes) {
    // Mappings start on a page, which serves every alignment a type can ask for.
    void* p = map_pages(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(alignment));
  return ::operator new(bytes);
}

void free_block(void* block, std::size_t bytes, std::size_t alignment) noexcept {
  if (block == nullptr) return;
  if (bytes >= kMappedBlockBytes) {
    unmap_pages(block, bytes);
  } else if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(block, std::align_val_t(alignment));
  } else {
    ::operator delete(block);
  }
}

}  // namespace kestrune::core
