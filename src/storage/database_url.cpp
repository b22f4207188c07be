#include "storage/database_url.hpp"

#include <filesystem>
#include <string_view>

#include "core/api_error.hpp"
#include "core/durable_dirs.hpp"
#include "core/native_file.hpp"
#include "core/system_text.hpp"

namespace kestrune::storage {

namespace {

constexpr std::string_view kMemoryUrl = "sqlite::memory:";
constexpr std::string_view kMemoryPath = ":memory:";

// Splits "sqlite:" / "sqlite://" off; false when the URL has another scheme.
bool strip_scheme(std::string_view url, std::string_view& rest) {
  if (url.starts_with("sqlite://")) {
    rest = url.substr(9);
  } else if (url.starts_with("sqlite:")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return true;
}

}  // namespace

DatabaseTarget parse_database_url(const std::string& url) {
  std::string_view rest;
  if (!strip_scheme(url, rest)) {
    throw core::ApiError::storage("unsupported database URL: expected sqlite:path or sqlite::memory:");
  }
  std::string_view path = rest;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  DatabaseTarget target;
  if (path == kMemoryPath) {
    target.memory = true;
  } else if (path.empty()) {
    throw core::ApiError::storage("database URL names no file");
  } else {
    target.path = std::string(path);
  }

  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key != "mode") {
      throw core::ApiError::storage("unknown query parameter `" + std::string(key) + "` while parsing connection URL");
    }
    if (value == "ro") {
      target.read_only = true;
    } else if (value == "rw" || value == "rwc") {
      target.read_only = false;
    } else {
      throw core::ApiError::storage("unknown value `" + std::string(value) +
                                    "` for `mode` while parsing connection URL");
    }
  }
  return target;
}

std::string database_file_path(const std::string& url) {
  std::string_view rest;
  if (url == kMemoryUrl || !strip_scheme(url, rest)) return {};
  rest = rest.substr(0, rest.find('?'));
  if (rest == kMemoryPath) return {};
  return std::string(rest);
}

void create_database_file(const DatabaseTarget& target) {
  if (target.memory) return;
  const auto path = core::path_from_utf8(target.path);
  const auto dir = path.parent_path();
  if (!dir.empty()) (void)core::create_directories_durably(dir);
  // SQLite would create the file readable by others. On POSIX it gives its -wal and -shm files
  // the mode of the database file, so creating that owner-only covers all three; on Windows
  // they take the directory's ACL, owner-only where create_directories_durably made it. Its
  // name is synced into the directory at once, as SQLite does for the WAL it creates.
  if (target.read_only) return;
  std::error_code ec;
  core::NativeFile file = core::NativeFile::create_owner_only(path, ec);
  if (!ec) {
    (void)file.close();
    (void)core::sync_directory(dir);
  }
}

}  // namespace kestrune::storage
