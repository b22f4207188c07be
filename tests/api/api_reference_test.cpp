// docs/api.md names every route in a heading of its own, "### GET /api/v1/relations/:id"; this
// test holds that list to the router's registrations so the reference cannot drift.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/build_router.hpp"

namespace kestrune::api {
namespace {

const char* const kReference = KESTRUNE_SOURCE_DIR "/docs/api.md";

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

}  // namespace
}  // namespace kestrune::api
