#include "core/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrune::core {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int unnamed_file() {
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) throw std::system_error(ec, "no temporary directory to spool in");
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system that makes no unnamed files answers one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail("cannot make a spool file");
  std::string name = (dir / "kestrune-spool-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) fail("cannot make a spool file");
  ::unlink(name.c_str());
  return named;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::append(std::string_view data) {
  const std::uint64_t size = size_.load(std::memory_order_relaxed);  // this thread's own
  if (fd_ < 0 && size + data.size() <= bound_) {
    // Past its first piece a body is room for the whole bound at once, rather than a text that
    // doubles and copies itself as it grows; only what is written is touched.
    if (!text_.empty() && text_.capacity() < bound_) text_.reserve(bound_);
    text_.append(data);
  } else {
    if (fd_ < 0) {
      fd_ = unnamed_file();
      write_file(text_);
      std::string().swap(text_);
    }
    write_file(data);
  }
  size_.store(size + data.size(), std::memory_order_release);
}

void Spool::write_file(std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) fail("cannot write a spool file");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t Spool::read(std::uint64_t offset, char* out, std::size_t n) const {
  const std::uint64_t size = this->size();
  if (offset >= size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
  if (fd_ < 0) {
    std::memcpy(out, text_.data() + offset, n);
    return n;
  }
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail("cannot read a spool file");
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace kestrune::core
