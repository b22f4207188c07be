#include "storage/database_url.hpp"

#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "core/api_error.hpp"
#include "core/durable_dirs.hpp"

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
  const auto dir = std::filesystem::path(target.path).parent_path();
  if (!dir.empty()) (void)core::create_directories_durably(dir);
  // SQLite would create the file world-readable; it gives its -wal and -shm files the mode of
  // the database file, so creating that owner-only covers all three. Its name is synced into
  // the directory at once, as SQLite does for the WAL it creates.
  if (target.read_only) return;
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    (void)core::sync_directory(dir);
  }
}

}  // namespace kestrune::storage
