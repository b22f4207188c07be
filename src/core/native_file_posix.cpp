/*
 * Wraps POSIX descriptors for whole-buffer reads and writes at given offsets, and for making files
 * and directories durable. Each factory hands its descriptor to a NativeFile, which owns it until
 * close() or destruction. Reads and writes carry their own offset, so they neither use nor move
 * the descriptor's file position. Failures come back as errno values in the generic category, and
 * a sync is reported to the observer only after fsync has succeeded.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/durable_dirs.hpp"
#include "core/native_file.hpp"

namespace kestrune::core {

namespace {

// Call it right after the failed call, since any later system call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

NativeFile::~NativeFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

NativeFile NativeFile::create_owner_only(const std::filesystem::path& path, std::error_code& ec) {
  // O_EXCL makes the existence check and the creation one step. The descriptor is write-only, so
  // read_at on it fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ec = fd < 0 ? last_error() : std::error_code{};
  return fd < 0 ? NativeFile() : NativeFile(fd, path);
}

NativeFile NativeFile::open_for_reading(const std::filesystem::path& path, std::error_code& ec) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ec = fd < 0 ? last_error() : std::error_code{};
  return fd < 0 ? NativeFile() : NativeFile(fd, path);
}

NativeFile NativeFile::create_temporary(const std::filesystem::path& dir, std::error_code& ec) {
  ec = {};
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return NativeFile(fd, {});
  // A file system that makes no unnamed files answers one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    ec = last_error();
    return {};
  }
  // mkostemp replaces the six X in place, so the unlink below removes the name really made.
  std::string name = (dir / "kestrune-spool-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) {
    ec = last_error();
    return {};
  }
  ::unlink(name.c_str());
  return NativeFile(named, {});
}

bool NativeFile::is_open() const noexcept { return handle_ >= 0; }

std::error_code NativeFile::write_at(std::uint64_t offset, std::string_view data) const {
  while (!data.empty()) {
    const auto n = ::pwrite(static_cast<int>(handle_), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing sets no errno; without EIO a stale value, even 0 for success, would be
    // returned.
    if (n == 0) errno = EIO;
    if (n <= 0) return last_error();
    // After a short write the rest follows: 10 bytes at offset 100 with 6 taken leave 4 for offset
    // 106.
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::size_t NativeFile::read_at(std::uint64_t offset, char* out, std::size_t n, std::error_code& ec) const {
  ec = {};
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::pread(static_cast<int>(handle_), out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Bytes read before the failure still count in the result, so a caller must look at `ec`
      // too.
      ec = last_error();
      break;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::error_code NativeFile::sync() const {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
  detail::report_sync(path_);
  return {};
}

std::error_code NativeFile::close() noexcept {
  if (handle_ < 0) return {};
  // The handle is cleared whatever ::close returns, so the destructor can't close a number the
  // system has since given to another file.
  const int rc = ::close(static_cast<int>(std::exchange(handle_, -1)));
  return rc != 0 ? last_error() : std::error_code{};
}

std::error_code create_data_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directory(dir, ec);
  return ec;
}

std::filesystem::path create_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                                                 std::error_code& ec) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  ec = ::mkdtemp(pattern.data()) == nullptr ? last_error() : std::error_code{};
  return ec ? std::filesystem::path() : std::filesystem::path(pattern);
}

std::error_code sync_directory(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which open() would refuse; it means the current
  // directory.
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code result;
  // Taken before ::close, which could change errno.
  if (::fsync(fd) != 0) result = last_error();
  ::close(fd);
  if (!result) detail::report_sync(target);
  return result;
}

}  // namespace kestrune::core

#endif
