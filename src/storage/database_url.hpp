// How a database URL is opened. Syntax: "sqlite:" or "sqlite://", then the path (or
// ":memory:"), then an optional "?query". The one query parameter known is `mode`: "rwc" or
// "rw" (read-write; the file is created when missing either way) or "ro" (read-only).
#pragma once

#include <string>

namespace kestrune::storage {

struct DatabaseTarget {
  bool memory = false;
  std::string path;  // empty for memory
  bool read_only = false;
};

// Throws ApiError::storage for another scheme, an empty path, or an unknown query parameter
// or value.
DatabaseTarget parse_database_url(const std::string& url);

// The file path of a database URL ("sqlite:" followed by at least one character, the
// "//" of "sqlite://" and any "?query" removed); empty when the URL names no file or is
// "sqlite::memory:". The key file and data directory are placed beside it.
std::string database_file_path(const std::string& url);

// Creates a file target's missing directories (each synced into its parent) and, unless it is
// read-only, the file when missing: owner-only, its name synced into the directory. A failure
// is left to the open that follows, which then names the real cause.
void create_database_file(const DatabaseTarget& target);

}  // namespace kestrune::storage
