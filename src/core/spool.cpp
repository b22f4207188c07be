#include "core/spool.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrune::core {

void Spool::append(std::string_view data) {
  if (!file_.is_open() && size_ + data.size() <= bound_) {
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
    write_file(size_, data);
  }
  size_ += data.size();
}

void Spool::write_file(std::uint64_t offset, std::string_view data) {
  if (const auto ec = file_.write_at(offset, data)) throw std::system_error(ec, "cannot write a spool file");
}

std::size_t Spool::read(std::uint64_t offset, char* out, std::size_t n) const {
  if (offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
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
