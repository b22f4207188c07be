/*
 * Writes, reads and looks up application manifests in a directory that each fixture test has to
 * itself, and parses contract versions. The environment variable set by the fixture steers the
 * service to that directory, so files written by a test are what the reader finds. The variables
 * belong to the whole process and must be cleared after each test.
 */
#include "service/manifest.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune::service {
namespace {

namespace fs = std::filesystem;

// Points NOLT_MANIFEST_DIR (and optionally ProgramData) somewhere for one test.
class ManifestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's files. The directory is
    // only cleared, not created, so a test can also start from a missing one.
    dir_ = fs::temp_directory_path() / ("kestrune-manifest-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    setenv("NOLT_MANIFEST_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLT_MANIFEST_DIR");
    unsetenv("ProgramData");
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    // Reads the bytes unchanged; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

// A compact manifest the reader accepts. A min of "1" lacks its minor part and makes it invalid.
std::string valid(const std::string& app, const std::string& min = "1.0") {
  return "{\"app\":\"" + app +
         "\",\"app_version\":\"1\",\"base_url\":\"http://127.0.0.1:1\","
         "\"contract\":{\"min\":\"" +
         min + "\",\"max\":\"1.0\"},\"capabilities\":[\"x\"]}";
}

TEST_F(ManifestDir, DiscoveryManifestBytes) {
  // The directory does not exist yet, so the writer has to create it.
  write_discovery_manifest(8090);
  EXPECT_EQ(read("kestrune.json"),
            "{\n"
            "  \"app\": \"kestrune\",\n"
            "  \"app_version\": \"0.2.1\",\n"
            "  \"base_url\": \"http://127.0.0.1:8090\",\n"
            "  \"contract\": {\n"
            "    \"min\": \"1.0\",\n"
            "    \"max\": \"1.0\"\n"
            "  },\n"
            "  \"capabilities\": []\n"
            "}");
}

TEST_F(ManifestDir, ListsAndEscapesAsJsonRequires) {
  AppManifest m{"a\"b", "2\\x", "http://h\n", {{1, 2}, {3, 4}}, {"one", "tw\x01o"}};
  EXPECT_EQ(serialize_app_manifest(m),
            "{\n  \"app\": \"a\\\"b\",\n  \"app_version\": \"2\\\\x\",\n  \"base_url\": \"http://h\\n\",\n"
            "  \"contract\": {\n    \"min\": \"1.2\",\n    \"max\": \"3.4\"\n  },\n"
            "  \"capabilities\": [\n    \"one\",\n    \"tw\\u0001o\"\n  ]\n}");
  EXPECT_EQ(parse_app_manifest(serialize_app_manifest(m)), m);
}

// Only d.json passes, since whitespace after the object is allowed. The others each fail on one
// point: no capabilities, an upper-case extension, text after the object, a name without a stem, a
// bad version, a repeated key, a directory, or invalid UTF-8.
TEST_F(ManifestDir, ReaderKeepsOnlyValidJsonFiles) {
  write("a.json",
        "{\"app\":\"a\",\"app_version\":\"1\",\"base_url\":\"u\",\"contract\":{\"min\":\"1.0\",\"max\":\"1.0\"}}");
  write("b.JSON", valid("b"));
  write("c.json", valid("c") + " x");
  write("d.json", valid("d") + "\n ");
  write(".json", valid("e"));
  write("f.json", valid("f", "1"));
  write("g.json", "{\"app\":\"g\"," + valid("g").substr(1));  // `app` twice
  fs::create_directories(dir_ / "h.json");
  write("i.json", valid("i\xff"));
  auto found = read_app_manifests();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].app, "d");
  EXPECT_EQ(found[0].capabilities, std::vector<std::string>{"x"});
}

TEST_F(ManifestDir, FindTakesTheFirstListedOfTheName) {
  EXPECT_EQ(find_app_manifest("tavrosen"), std::nullopt);  // missing directory
  write("one.json", valid("tavrosen"));
  write("two.json", valid("tavrosen"));
  auto listed = read_app_manifests();
  ASSERT_EQ(listed.size(), 2u);
  // Directory order is unspecified, so the match is compared with the first one listed, not with
  // one.json.
  EXPECT_EQ(find_app_manifest("tavrosen"), listed[0]);
  EXPECT_EQ(find_app_manifest("Tavrosen"), std::nullopt);
}

TEST_F(ManifestDir, DirectoryRule) {
  EXPECT_EQ(manifest_dir(), dir_);
  // Set but empty still counts as set and gives an empty path; the fallbacks apply only once the
  // variable is removed.
  setenv("NOLT_MANIFEST_DIR", "", 1);
  EXPECT_EQ(manifest_dir(), fs::path(""));
  unsetenv("NOLT_MANIFEST_DIR");
  setenv("ProgramData", "/tmp/pd", 1);
  EXPECT_EQ(manifest_dir(), fs::path("/tmp/pd/Nolt"));
  unsetenv("ProgramData");
  EXPECT_EQ(manifest_dir(), fs::path("/var/lib/Nolt"));
}

// The text is split at the first dot, so "1.0.0" fails on its minor "0.0". Each half may have a
// plus sign or leading zeros, and 65535 is accepted where 70000 is not.
TEST(ContractVersion, ParsesAndRefuses) {
  struct Case {
    const char* text;
    int major, minor;  // -1: refused
    const char* error;
  };
  const Case cases[] = {
      {"1.0", 1, 0, ""},
      {"+1.+0", 1, 0, ""},
      {"01.00", 1, 0, ""},
      {"65535.65535", 65535, 65535, ""},
      {"1", -1, -1, "invalid contract version: 1"},
      {"1.-0", -1, -1, "invalid minor in contract version: 1.-0"},
      {"70000.0", -1, -1, "invalid major in contract version: 70000.0"},
      {"1.0.0", -1, -1, "invalid minor in contract version: 1.0.0"},
      {".1", -1, -1, "invalid major in contract version: .1"},
      {"1.", -1, -1, "invalid minor in contract version: 1."},
      {"+.1", -1, -1, "invalid major in contract version: +.1"},
      {" 1.0", -1, -1, "invalid major in contract version:  1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.major >= 0) {
      auto v = parse_contract_version(c.text);
      EXPECT_EQ(v.major, c.major);
      EXPECT_EQ(v.minor, c.minor);
    } else {
      try {
        parse_contract_version(c.text);
        // Reached only if nothing was thrown. An exception of another type passes the catch and
        // fails the test.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
  EXPECT_EQ(format_contract_version({1, 0}), "1.0");
}

}  // namespace
}  // namespace kestrune::service
