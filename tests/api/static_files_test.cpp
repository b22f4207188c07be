/*
 * Sends raw HTTP requests to a test server and checks the status, header lines and body of the
 * answer text. Each test gets its own server and its own set of files, written before the first
 * request. The tests cover plain lookups, paths that try to leave the directory, and conditional
 * and range requests. Their lengths and offsets follow from the exact text of app.js.
 */
#include "api/static_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace kestrune::api {
namespace {

using testing::raw_body;
using testing::raw_status;
using testing::TestServer;

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the byte count equal to the text's size. The temporary stream closes at the
  // end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << text;
}

// A static directory with an index, a sub-directory with its own index, a file, and a file
// beside (outside) the directory that no request may reach.
class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() {
    write_file(server_.dir() / "static" / "index.html", "<h1>root</h1>");
    write_file(server_.dir() / "static" / "app" / "index.html", "<h1>app</h1>");
    write_file(server_.dir() / "static" / "app.js", "console.log(1);");
    write_file(server_.dir() / "secret.txt", "geheim");
    // The path /link.txt contains nothing suspicious; only resolving the link shows that it leads
    // outside.
    fs::create_symlink(server_.dir() / "secret.txt", server_.dir() / "static" / "link.txt");
  }
  TestServer server_;
};

TEST_F(StaticFilesTest, IndexRedirectFileAndEmpty404) {
  auto root = server_.raw_get("/");
  EXPECT_EQ(raw_status(root), 200);
  EXPECT_EQ(raw_body(root), "<h1>root</h1>");
  EXPECT_NE(root.find("Content-Type: text/html"), std::string::npos);

  auto redirect = server_.raw_get("/app?x=1");
  EXPECT_EQ(raw_status(redirect), 307);
  EXPECT_NE(redirect.find("\r\nLocation: /app/?x=1\r\n"), std::string::npos) << redirect;
  EXPECT_EQ(raw_body(server_.raw_get("/app/")), "<h1>app</h1>");

  auto js = server_.raw_get("/app.js");
  EXPECT_EQ(raw_body(js), "console.log(1);");
  EXPECT_NE(js.find("Content-Type: text/javascript"), std::string::npos);

  // An unknown path gets an empty 404, not the root index.
  auto missing = server_.raw_get("/settings/page");
  EXPECT_EQ(raw_status(missing), 404);
  EXPECT_EQ(raw_body(missing), "");

  auto post = server_.raw_get("/app.js", "POST", "Content-Length: 0\r\n");
  EXPECT_EQ(raw_status(post), 405);
  EXPECT_NE(post.find("\r\nAllow: GET,HEAD\r\n"), std::string::npos);

  auto head = server_.raw_get("/app.js", "HEAD");
  EXPECT_EQ(raw_status(head), 200);
  EXPECT_EQ(raw_body(head), "");
  // HEAD still announces the 15 bytes that GET would send.
  EXPECT_NE(head.find("Content-Length: 15"), std::string::npos) << head;
}

TEST_F(StaticFilesTest, EveryWayOutOfTheDirectoryIs404) {
  // Dots, slashes and backslashes come both plain and percent-encoded. /./index.html names a file
  // that exists, so dot segments are refused, not normalised away.
  const char* targets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/app/%2E%2E/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/app%5c..%5c..%5csecret.txt",
      "/app/..\\..\\secret.txt",
      "/c:/secret.txt",
      "/a%3ab",
      "/%00",
      "/./index.html",
      "/link.txt",
      "/%ff",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    auto answer = server_.raw_get(target);
    EXPECT_EQ(raw_status(answer), 404) << answer;
    EXPECT_EQ(raw_body(answer), "");
  }
}

TEST_F(StaticFilesTest, ConditionalAndRangeRequests) {
  auto first = server_.raw_get("/app.js");
  auto pos = first.find("Last-Modified: ");
  // Must stop the test here: npos + 15 would wrap round to 14 and cut out unrelated text.
  ASSERT_NE(pos, std::string::npos);
  std::string modified = first.substr(pos + 15, first.find("\r\n", pos) - pos - 15);

  // A date equal to the file's own counts as unmodified.
  EXPECT_EQ(raw_status(server_.raw_get("/app.js", "GET", "If-Modified-Since: " + modified + "\r\n")), 304);
  EXPECT_EQ(raw_status(server_.raw_get("/app.js", "GET", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n")), 200);
  EXPECT_EQ(raw_status(server_.raw_get("/app.js", "GET", "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n")),
            412);

  auto part = server_.raw_get("/app.js", "GET", "Range: bytes=0-6\r\n");
  EXPECT_EQ(raw_status(part), 206);
  EXPECT_EQ(raw_body(part), "console");
  EXPECT_NE(part.find("Content-Range: bytes 0-6/15"), std::string::npos) << part;
  // A suffix range counts from the end: the last 4 of 15 bytes are 11 to 14.
  EXPECT_EQ(raw_body(server_.raw_get("/app.js", "GET", "Range: bytes=-4\r\n")), "(1);");
  EXPECT_EQ(raw_body(server_.raw_get("/app.js", "GET", "Range: bytes=12-\r\n")), "1);");

  // The last byte is 14, so a start at 100 cannot be met.
  auto beyond = server_.raw_get("/app.js", "GET", "Range: bytes=100-200\r\n");
  EXPECT_EQ(raw_status(beyond), 416);
  EXPECT_NE(beyond.find("Content-Range: bytes */15"), std::string::npos) << beyond;
}

}  // namespace
}  // namespace kestrune::api
