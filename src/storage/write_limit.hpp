// The most bytes SQLite is made to write in one call. Its unix VFS passes on less than
// 128 KiB in one write and answers a longer one SQLITE_FULL, "database or disk is full"
// (os_unix.c keeps 17 bits of the length), so whatever this process gathers or has SQLite
// keep for one write stays at this size.
#pragma once

#include <cstddef>

namespace kestrune::storage {

inline constexpr std::size_t kMaxWriteBytes = 120 * 1024;

}  // namespace kestrune::storage
