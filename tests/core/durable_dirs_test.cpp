#include "core/durable_dirs.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/secrets.hpp"

// Every fsync of this test program passes through here on its way to the C library, so that
// a test can see which files and directories were synced.
namespace {
std::mutex synced_mutex;
std::vector<std::string> synced;
}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  if (n > 0) {
    std::lock_guard lock(synced_mutex);
    synced.emplace_back(path, static_cast<std::size_t>(n));
  }
  return real(fd);
}

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> take_synced() {
  std::lock_guard lock(synced_mutex);
  return std::exchange(synced, {});
}

// Each directory made for a new key file is synced into its parent, outermost first, and the
// key file is synced, then its directory: a power cut after the key was handed out leaves the
// key where the next start looks for it.
TEST(DurableDirs, ANewKeyFileAndTheDirectoriesMadeForItAreSyncedIntoTheirParents) {
  const char* saved = std::getenv("KESTRUNE_SECRET");
  const std::string saved_secret = saved ? saved : "";
  unsetenv("KESTRUNE_SECRET");
  const fs::path root =
      fs::canonical(fs::temp_directory_path()) / ("kestrune-dirs-" + random_token_hex().substr(0, 12));
  ASSERT_TRUE(fs::create_directory(root));
  take_synced();

  load_secret_key(root / "data" / "keys" / "secret.key");
  const std::vector<std::string> first = {root.string(), (root / "data").string(),
                                          (root / "data" / "keys" / "secret.key").string(),
                                          (root / "data" / "keys").string()};
  EXPECT_EQ(take_synced(), first);
  // Read again: nothing is written, nothing synced.
  load_secret_key(root / "data" / "keys" / "secret.key");
  EXPECT_EQ(take_synced(), std::vector<std::string>{});
  EXPECT_EQ(create_directories_durably(root / "data"), std::error_code{});
  EXPECT_EQ(take_synced(), std::vector<std::string>{});

  EXPECT_NE(sync_directory(root / "absent"), std::error_code{});
  fs::remove_all(root);
  if (saved) setenv("KESTRUNE_SECRET", saved_secret.c_str(), 1);
}

// The same syncs as the sync observer sees them, which needs no interposition and so serves
// where the system's calls cannot be replaced.
std::mutex observed_mutex;
std::vector<fs::path> observed;

void observe(const fs::path& synced) {
  std::lock_guard lock(observed_mutex);
  observed.push_back(synced);
}

TEST(DurableDirs, TheSyncObserverSeesTheKeyFileAndItsDirectoriesSynced) {
  if (std::getenv("KESTRUNE_SECRET") != nullptr) GTEST_SKIP() << "KESTRUNE_SECRET is set: no key file is made";
  const fs::path root = fs::temp_directory_path() / ("kestrune-observed-" + random_token_hex().substr(0, 12));
  ASSERT_TRUE(fs::create_directory(root));
  set_sync_observer(observe);

  load_secret_key(root / "data" / "keys" / "secret.key");
  load_secret_key(root / "data" / "keys" / "secret.key");  // read again: nothing synced
  set_sync_observer(nullptr);
  EXPECT_EQ(create_directories_durably(root / "data" / "more"), std::error_code{});  // told no one

  const std::vector<fs::path> want = {root, root / "data", root / "data" / "keys" / "secret.key",
                                      root / "data" / "keys"};
  {
    std::lock_guard lock(observed_mutex);
    EXPECT_EQ(observed, want);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrune::core
