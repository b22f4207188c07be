/*
 * Runs a table of connection URLs through database_file_path and parse_database_url and compares
 * both results for each row. The two differ on purpose in the table: a URL with an unknown query
 * parameter still yields its file path, while parsing it throws. A second test opens a pool on
 * disk and checks the permission bits of the files that appear.
 */
#include "storage/database_url.hpp"

#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {
namespace {

struct UrlCase {
  const char* name;
  const char* url;
  const char* file_path;  // database_file_path
  const char* target;     // parse_database_url rendered: "memory", "file <path>", "ro <path>", or "! <error>"
};

// Folds a parsed target or the text of its ApiError into one string, so accepted and refused URLs
// share a table column. Memory is tested first, so such a target shows no path.
std::string render(const std::string& url) {
  try {
    auto t = parse_database_url(url);
    if (t.memory) return "memory";
    return (t.read_only ? "ro " : "file ") + t.path;
  } catch (const core::ApiError& e) {
    return "! " + e.text();
  }
}

TEST(DatabaseUrl, ReadsEveryForm) {
  const UrlCase cases[] = {
      {"memory", "sqlite::memory:", "", "memory"},
      {"memory_with_slashes", "sqlite://:memory:", "", "memory"},
      {"default", "sqlite:./data/kestrune.db", "./data/kestrune.db", "file ./data/kestrune.db"},
      {"bare_name", "sqlite:kestrune.db", "kestrune.db", "file kestrune.db"},
      {"slashes_relative", "sqlite://data/k.db", "data/k.db", "file data/k.db"},
      {"slashes_absolute", "sqlite:///var/k.db", "/var/k.db", "file /var/k.db"},

      {"query_dropped_from_path", "sqlite:data/k.db?mode=rwc", "data/k.db", "file data/k.db"},
      {"query_with_slash", "sqlite://data/k.db?mode=rw", "data/k.db", "file data/k.db"},
      {"read_only", "sqlite:k.db?mode=ro", "k.db", "ro k.db"},
      {"empty_query", "sqlite:k.db?", "k.db", "file k.db"},

      {"unknown_parameter", "sqlite:k.db?cache=shared", "k.db",
       "! unknown query parameter `cache` while parsing connection URL"},
      {"unknown_mode", "sqlite:k.db?mode=memory", "k.db",
       "! unknown value `memory` for `mode` while parsing connection URL"},
      {"no_file", "sqlite:", "", "! database URL names no file"},
      {"other_scheme", "postgres://localhost/k", "",
       "! unsupported database URL: expected sqlite:path or sqlite::memory:"},
      {"scheme_letter_case", "SQLITE:k.db", "", "! unsupported database URL: expected sqlite:path or sqlite::memory:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database_file_path(c.url), c.file_path);
    EXPECT_EQ(render(c.url), c.target);
  }
}

TEST(PoolFiles, DatabaseAndItsWalAndShmAreOwnerOnly) {
  testing::TempDir dir;
  // Under mask 022 a file created as 0644 would keep that mode, so 0600 cannot come from the mask.
  // The mask holds for the whole process and is put back at the end.
  const auto old_mask = ::umask(022);
  {
    auto pool = Pool::open(dir.url());
    auto lease = pool.acquire();
    // The write brings the -wal and -shm files into being, and the open lease keeps them there:
    // SQLite removes both when the last connection closes.
    lease.db().exec("CREATE TABLE t (x)");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto file = dir.path() / (std::string("kestrune.db") + suffix);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace kestrune::storage
