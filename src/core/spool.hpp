// A body written once and then read back: held in memory up to a bound, and past it in a
// temporary file of the system's temporary directory ($TMPDIR, else /tmp; %TEMP% on Windows)
// that has no name (or whose name is removed at once where the file system makes no unnamed
// files; on Windows one that is deleted on close), owner-only. No other process can open it,
// and the system removes it when the spool ends, also when the process dies
// (NativeFile::create_temporary).
//
// Once in its file, a spool may be read on one thread while another appends to it: read()
// returns what size() has shown.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/native_file.hpp"

namespace kestrune::core {

class Spool {
 public:
  explicit Spool(std::size_t memory_bound) : bound_(memory_bound) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends `data`; once the whole would pass the bound, it moves into the file and stays
  // there. Throws std::system_error when the file cannot be made or written (a full disk);
  // the spool is of no use after that.
  void append(std::string_view data);
  std::uint64_t size() const noexcept { return size_.load(std::memory_order_acquire); }
  bool in_file() const noexcept { return file_.is_open(); }
  // What it holds while in memory, taken out of it: it is empty after.
  std::string take_text() noexcept {
    size_.store(0, std::memory_order_relaxed);
    return std::move(text_);
  }
  // Reads up to `n` bytes from `offset` into `out` and answers how many it read (fewer only at
  // the end). Throws std::system_error when the file cannot be read.
  std::size_t read(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  void write_file(std::uint64_t offset, std::string_view data);

  const std::size_t bound_;
  std::atomic<std::uint64_t> size_{0};  // stored once what it counts is written
  std::string text_;                    // the bytes while no file is open
  NativeFile file_;
};

}  // namespace kestrune::core
