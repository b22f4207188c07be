// Directory entries that survive a power cut. A file's own fsync makes its content durable,
// not its name: until the directory holding it is synced too, a cut can leave the directory
// as it was before the file (or a directory made beside it) was created. Windows has no
// directory fsync: there the directory's handle is flushed (core/native_file_win32.cpp).
#pragma once

#include <filesystem>
#include <system_error>

namespace kestrune::core {

// Syncs the directory `dir` (the current one when empty).
std::error_code sync_directory(const std::filesystem::path& dir);

// Creates `dir` with its missing parents, as std::filesystem::create_directories, and syncs
// the parent of each directory it made. Nothing is synced when all exist already. The
// directories are made by create_data_directory (core/native_file.hpp): owner-only on Windows.
std::error_code create_directories_durably(const std::filesystem::path& dir);

// Told of each sync that succeeded, a file's (NativeFile::sync) or a directory's, with its path
// as the caller named it: what a test watches where the system's calls cannot be interposed.
// nullptr (the default) tells no one.
using SyncObserver = void (*)(const std::filesystem::path& synced);
void set_sync_observer(SyncObserver observer) noexcept;

namespace detail {
void report_sync(const std::filesystem::path& synced);
}  // namespace detail

}  // namespace kestrune::core
