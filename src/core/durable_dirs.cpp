/*
 * Creates missing directories from the outermost inward, syncing each new name into its parent
 * before anything is made inside it. An atomic pointer holds the observer.
 */
#include "core/durable_dirs.hpp"

#include <atomic>
#include <vector>

#include "core/native_file.hpp"

namespace kestrune::core {

namespace {

std::atomic<SyncObserver> sync_observer{nullptr};

}  // namespace

void set_sync_observer(SyncObserver observer) noexcept { sync_observer.store(observer); }

void detail::report_sync(const std::filesystem::path& synced) {
  // Loaded once, so a reset to nullptr cannot fall between the test and the call.
  if (const SyncObserver observer = sync_observer.load()) observer(synced);
}

std::error_code create_directories_durably(const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = dir.lexically_normal();
  if (!p.empty() && p.filename().empty()) p = p.parent_path();  // "a/b/" names a/b
  std::vector<std::filesystem::path> missing;                   // innermost first
  while (!p.empty() && !std::filesystem::exists(p, ec)) {
    missing.push_back(p);
    auto parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if ((ec = create_data_directory(*it))) return ec;
    // For a relative `a` the parent is empty, which sync_directory takes as the current directory.
    if ((ec = sync_directory(it->parent_path()))) return ec;
  }
  return {};
}

}  // namespace kestrune::core
