// Directory entries that survive a power cut. A file's own fsync makes its content durable,
// not its name: until the directory holding it is synced too, a cut can leave the directory
// as it was before the file (or a directory made beside it) was created.
#pragma once

#include <filesystem>
#include <system_error>

namespace kestrune::core {

// Syncs the directory `dir` (the current one when empty).
std::error_code sync_directory(const std::filesystem::path& dir);

// Creates `dir` with its missing parents, as std::filesystem::create_directories, and syncs
// the parent of each directory it made. Nothing is synced when all exist already.
std::error_code create_directories_durably(const std::filesystem::path& dir);

}  // namespace kestrune::core
