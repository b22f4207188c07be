// The system's file calls for the files the server makes itself (the key file, the database
// file's first creation, the answer spool), on a POSIX descriptor or a Windows handle:
// native_file_posix.cpp and native_file_win32.cpp. Errors are the system's own (errno values on
// POSIX, GetLastError() values on Windows); comparisons with std::errc hold on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrune::core {

class NativeFile {
 public:
  NativeFile() noexcept = default;
  ~NativeFile();  // closes, ignoring a failure
  NativeFile(NativeFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
  NativeFile& operator=(NativeFile&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // A new file that the current user alone may read and write: mode 0600, or on Windows a
  // protected ACL granting the current user alone. Fails when the name exists.
  static NativeFile create_owner_only(const std::filesystem::path& path, std::error_code& ec);
  // An existing file, for reading.
  static NativeFile open_for_reading(const std::filesystem::path& path, std::error_code& ec);
  // An owner-only file in `dir` that no other process can open and that the system removes
  // once it is closed, also when the process dies: without a name (O_TMPFILE), or with its
  // name removed at once where the file system makes no unnamed files; on Windows shared with
  // no one and FILE_FLAG_DELETE_ON_CLOSE.
  static NativeFile create_temporary(const std::filesystem::path& dir, std::error_code& ec);

  bool is_open() const noexcept;
  // Writes all of `data` at `offset`.
  std::error_code write_at(std::uint64_t offset, std::string_view data) const;
  // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n, std::error_code& ec) const;
  // Makes what was written durable (fsync, FlushFileBuffers) and tells the sync observer
  // (core/durable_dirs.hpp) of the path it was made or opened with.
  std::error_code sync() const;
  // Closes, reporting a failure; the file is closed either way.
  std::error_code close() noexcept;

 private:
  NativeFile(std::intptr_t handle, std::filesystem::path path) noexcept : handle_(handle), path_(std::move(path)) {}

  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 (INVALID_HANDLE_VALUE too) when none
  std::filesystem::path path_;
};

// Makes the directory `dir` (its parent exists) for the server's own files; an existing
// directory is no error. On Windows it is made with a protected ACL granting the current user
// alone, which the files made in it take (SQLite's -wal and -shm files among them); on POSIX
// with the default mode, each file there carrying its own.
std::error_code create_data_directory(const std::filesystem::path& dir);

// Makes a new directory of the current user alone (mode 0700, or the owner-only ACL) in
// `parent`, its name `prefix` and random characters; empty with `ec` set on failure.
std::filesystem::path create_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                                                 std::error_code& ec);

}  // namespace kestrune::core
