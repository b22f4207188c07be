#include "core/durable_dirs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrune::core {

std::error_code sync_directory(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  if (::fsync(fd) != 0) result = {errno, std::generic_category()};
  ::close(fd);
  return result;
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
    std::filesystem::create_directory(*it, ec);
    if (ec) return ec;
    if ((ec = sync_directory(it->parent_path()))) return ec;
  }
  return {};
}

}  // namespace kestrune::core
