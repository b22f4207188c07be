// docs/api.md names every route in a heading of its own, "### GET /api/v1/relations/:id"; these
// tests hold that list to the router's registrations, each route's "who may call" to what the
// server lets through, and the error keys the reference names to those the server has, so the
// reference cannot drift.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/api_fixture.hpp"
#include "api/build_router.hpp"

namespace kestrune::api {
namespace {

const char* const kReference = KESTRUNE_SOURCE_DIR "/docs/api.md";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The route headings of the reference; a level-3 heading in any other form is a fault of its own.
std::multiset<std::string> documented_routes(const std::string& text, std::vector<std::string>& malformed) {
  static const std::regex kRoute(R"(### (GET|POST|PUT|DELETE) (/[^ \t]*))");
  std::multiset<std::string> routes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("### ")) continue;
    std::smatch m;
    if (std::regex_match(line, m, kRoute)) {
      routes.insert(m[1].str() + " " + m[2].str());
    } else {
      malformed.push_back(line);
    }
  }
  return routes;
}

TEST(ApiReference, NamesEveryRegisteredRouteOnceAndNoOther) {
  std::ifstream in(kReference);
  ASSERT_TRUE(in) << "cannot read " << kReference;
  std::stringstream text;
  text << in.rdbuf();

  std::vector<std::string> malformed;
  const auto documented = documented_routes(text.str(), malformed);
  for (const auto& heading : malformed)
    ADD_FAILURE() << "route heading not in the form \"### METHOD /path\": " << heading;

  const auto names = build_router().route_names();
  const std::set<std::string> registered(names.begin(), names.end());
  for (const auto& route : registered) {
    EXPECT_EQ(documented.count(route), 1u)
        << route << (documented.contains(route) ? " is documented twice" : " is missing from docs/api.md");
  }
  for (const auto& route : documented) {
    EXPECT_TRUE(registered.contains(route)) << "docs/api.md names a route the server does not have: " << route;
  }
}

// Each route heading with the first words of its text: "Public.", "Session.", "Session;",
// "Administrator." or "API key.".
std::map<std::string, std::string> documented_callers(const std::string& text) {
  static const std::regex kRoute(
      R"(### ((GET|POST|PUT|DELETE) (/[^ \t]*))\n\n(Public|Session|Administrator|API key)[.;])");
  std::map<std::string, std::string> callers;
  for (std::sregex_iterator it(text.begin(), text.end(), kRoute), end; it != end; ++it) callers[(*it)[1]] = (*it)[4];
  return callers;
}

TEST(ApiReference, EveryRouteLetsThroughWhomItSays) {
  const std::string text = file_text(kReference);
  const auto callers = documented_callers(text);
  const auto names = build_router().route_names();
  testing::TestServer server;
  // Bodies that read, for the routes that read theirs before they check the caller.
  const std::map<std::string, std::string> bodies{
      {"POST /api/v1/companies", R"({"name":"x"})"},
      {"POST /api/v1/users", R"({"username":"x","password":"lang-genoeg"})"},
      {"POST /api/v1/users/:id/password", R"({"password":"lang-genoeg"})"},
  };
  int users = 0;
  for (const auto& route : std::set<std::string>(names.begin(), names.end())) {
    SCOPED_TRACE(route);
    const auto caller = callers.find(route);
    if (caller == callers.end()) {
      ADD_FAILURE() << "the text of the route does not begin with who may call it";
      continue;
    }
    const auto space = route.find(' ');
    const std::string method = route.substr(0, space);
    const std::string path = std::regex_replace(route.substr(space + 1), std::regex(":[a-z_]+"), "x");
    const std::string& who = caller->second;
    const auto known_body = bodies.find(route);
    const std::string body =
        known_body != bodies.end() ? known_body->second : (method == "GET" || method == "DELETE" ? "" : "{}");
    const auto anonymous = testing::call(server, method, path, "", body);
    if (who == "Public") {
      EXPECT_NE(anonymous.status, 401) << anonymous.body;
      continue;
    }
    EXPECT_EQ(anonymous.status, 401) << anonymous.body;
    EXPECT_EQ(anonymous.json,
              testing::error_key(who == "API key" ? "error.integration.unauthorized" : "error.unauthorized"));
    if (who == "API key") continue;
    // A session of its own: logging out ends the one it is sent with.
    const std::string user = server.session("medewerker-" + std::to_string(++users), false);
    const auto signed_in = testing::call(server, method, path, user, body);
    if (who == "Administrator") {
      EXPECT_EQ(signed_in.status, 403) << signed_in.body;
      EXPECT_EQ(signed_in.json, testing::error_key("error.forbidden"));
    } else {
      EXPECT_NE(signed_in.status, 401) << signed_in.body;
      EXPECT_NE(signed_in.status, 403) << signed_in.body;
    }
  }
}

// The keys of "error.<area>.<reason>" in a text.
std::set<std::string> error_keys(const std::string& text, const std::regex& pattern) {
  std::set<std::string> keys;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) keys.insert((*it)[1]);
  return keys;
}

TEST(ApiReference, NamesTheErrorKeysTheServerHasAndNoOther) {
  // A key only a client that has gone away could be sent: the ZIP export stops rendering then.
  const std::set<std::string> unanswered{"error.export.cancelled"};
  std::set<std::string> in_source;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KESTRUNE_SOURCE_DIR "/src")) {
    if (!entry.is_regular_file()) continue;
    in_source.merge(error_keys(file_text(entry.path()), std::regex(R"re("(error\.[a-z_]+(\.[a-z_]+)*)")re")));
  }
  const auto documented = error_keys(file_text(kReference), std::regex(R"((error\.[a-z_]+(\.[a-z_]+)*))"));
  ASSERT_FALSE(in_source.empty());
  for (const auto& key : in_source) {
    if (unanswered.contains(key)) continue;
    EXPECT_TRUE(documented.contains(key)) << key << " is missing from docs/api.md";
  }
  for (const auto& key : documented) {
    EXPECT_TRUE(in_source.contains(key)) << "docs/api.md names a key the server does not have: " << key;
  }
}

}  // namespace
}  // namespace kestrune::api
