#include "core/spool.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrune::core {

void Spool::append(std::string_view data) {
  const std::uint64_t size = size_.load(std::memory_order_relaxed);  // this thread's own
  if (!file_.is_open() && size + data.size() <= bound_) {
    // Past its first piece a body is room for the whole bound at once, rather than a text that
    // doubles and copies itself as it grows; only what is written is touched.
    if (!text_.empty() && text_.capacity() < bound_) text_.reserve(bound_);
    text_.append(data);
  } else {
    if (!file_.is_open()) {
      std::error_code ec;
      const auto dir = std::filesystem::temp_directory_path(ec);
      if (ec) throw std::system_error(ec, "no temporary directory to spool in");
      file_ = NativeFile::create_temporary(dir, ec);
      if (ec) throw std::system_error(ec, "cannot make a spool file");
      write_file(0, text_);
      std::string().swap(text_);
    }
    write_file(size, data);
  }
  size_.store(size + data.size(), std::memory_order_release);
}

void Spool::write_file(std::uint64_t offset, std::string_view data) {
  if (const auto ec = file_.write_at(offset, data)) throw std::system_error(ec, "cannot write a spool file");
}

std::size_t Spool::read(std::uint64_t offset, char* out, std::size_t n) const {
  const std::uint64_t size = this->size();
  if (offset >= size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
  if (!file_.is_open()) {
    std::memcpy(out, text_.data() + offset, n);
    return n;
  }
  std::error_code ec;
  const std::size_t got = file_.read_at(offset, out, n, ec);
  if (ec) throw std::system_error(ec, "cannot read a spool file");
  return got;
}

}  // namespace kestrune::core
