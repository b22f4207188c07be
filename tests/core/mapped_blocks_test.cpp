/*
 * Exercises block allocation on both sides of kMappedBlockBytes, the size at which a block becomes
 * a mapping of its own. A vector grows past that size and shrinks below it again, and direct calls
 * then check alignment, usable size and release. Each block is freed with the same size and
 * alignment it was allocated with.
 */
#include "core/mapped_blocks.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrune::core {
namespace {

// Long enough that common string implementations store it on the heap, so elements that are not
// moved properly show up as damaged text.
std::string item(int i) { return "item " + std::to_string(i) + " with a text beyond the short form"; }

TEST(MappedBlocks, AVectorKeepsItsElementsAcrossTheMappedSize) {
  MappedVector<std::string> items;
  for (int i = 0; i < 20000; ++i) items.push_back(item(i));
  // Without this check the test could pass without ever reaching a mapped block.
  ASSERT_GE(items.capacity() * sizeof(std::string), kMappedBlockBytes);
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(items[std::size_t(i)], item(i));
  items.resize(3);
  // The standard lets shrink_to_fit do nothing, so the assertion below confirms that the elements
  // really moved to a smaller block.
  items.shrink_to_fit();
  ASSERT_LT(items.capacity() * sizeof(std::string), kMappedBlockBytes);
  EXPECT_EQ(items[2], item(2));
}

TEST(MappedBlocks, EveryBlockHasItsAlignmentAndItsWholeSize) {
  for (const std::size_t bytes :
       {std::size_t{1}, std::size_t{4096}, kMappedBlockBytes - 1, kMappedBlockBytes, 3 * kMappedBlockBytes + 5}) {
    for (const std::size_t alignment : {alignof(std::max_align_t), std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(bytes) + " aligned " + std::to_string(alignment));
      auto* block = static_cast<unsigned char*>(allocate_block(bytes, alignment));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
      // Writes to every requested byte, not just the first, so the whole size has to be usable.
      std::memset(block, 7, bytes);
      EXPECT_EQ(block[bytes - 1], 7);
      free_block(block, bytes, alignment);
    }
  }
}

// A block of exactly the mapped size is a mapping of its own: once freed, none of its pages is
// mapped any more.
TEST(MappedBlocks, AFreedBlockOfTheMappedSizeLeavesNoPageMapped) {
  void* block = allocate_block(kMappedBlockBytes, alignof(std::max_align_t));
  std::memset(block, 7, kMappedBlockBytes);
  free_block(block, kMappedBlockBytes, alignof(std::max_align_t));
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // mincore needs an address at the start of a page. Page sizes are powers of two, so clearing the
  // low bits rounds the address down.
  auto* first_page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(block) & ~(page - 1));
  // mincore fills in one byte per page; the extra one covers a size that is not a whole number of
  // pages.
  std::vector<unsigned char> resident(kMappedBlockBytes / page + 1);
  // On Linux this call fails with ENOMEM when the range contains unmapped memory. Nothing may be
  // allocated between the free and this point, or the addresses could be in use again.
  EXPECT_EQ(::mincore(first_page, kMappedBlockBytes, resident.data()), -1);
  EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
}  // namespace kestrune::core
