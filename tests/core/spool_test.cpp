#include "core/spool.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/tmpdir_variable.hpp"

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Reads the whole spool back in pieces of `piece` bytes.
std::string read_back(const Spool& spool, std::size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (std::size_t n; (n = spool.read(out.size(), buf.data(), piece)) > 0;) out.append(buf.data(), n);
  return out;
}

// Up to its bound a spool is memory; one byte past, all of it lies in a file that has no name
// in the temporary directory, and reads back the same across the move.
TEST(Spool, HoldsMemoryUpToItsBoundThenAnUnnamedFile) {
  constexpr std::size_t kBound = 100;
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;
    bool in_file;
  } cases[] = {
      {"nothing", {}, false},
      {"up to the bound", {60, 40}, false},
      {"one past the bound", {60, 41}, true},
      {"one append far past", {5000}, true},
      {"on in the file", {99, 2, 3000, 7}, true},
  };
  const fs::path dir = fs::temp_directory_path() / ("kestrune-spool-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::TmpdirVariable tmpdir(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spool spool(kBound);
    std::size_t total = 0;
    for (const std::size_t n : c.appends) {
      spool.append(pattern(total + n).substr(total));
      total += n;
    }
    EXPECT_EQ(spool.size(), total);
    EXPECT_EQ(spool.in_file(), c.in_file);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(read_back(spool, 33), pattern(total));
    if (!c.in_file) {
      EXPECT_EQ(spool.take_text(), pattern(total));
      EXPECT_EQ(spool.size(), 0u);
    }
  }
  fs::remove_all(dir);
}

// Without a place for the file, the append that would need it throws, and the ones before do
// not.
TEST(Spool, AnAppendThatNeedsAFileItCannotMakeThrows) {
  const testing::TmpdirVariable tmpdir("/nonexistent/kestrune-spool");
  Spool spool(10);
  EXPECT_NO_THROW(spool.append("0123456789"));
  EXPECT_THROW(spool.append("x"), std::system_error);
}

}  // namespace
}  // namespace kestrune::core
