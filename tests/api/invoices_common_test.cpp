#include "api/invoices_common.hpp"

#include <gtest/gtest.h>

namespace kestrune::api {
namespace {

TEST(QueryElseBodyCompany, APresentQueryMemberWinsEvenBlank) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt query;
    Opt body;
    std::string company;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, "default"},
      {"query only", Opt(" acme "), std::nullopt, "acme"},
      {"body only", std::nullopt, Opt("acme"), "acme"},
      {"blank body", std::nullopt, Opt("  "), "default"},
      {"query over body", Opt("beta"), Opt("acme"), "beta"},
      {"empty query over body", Opt(""), Opt("acme"), "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_else_body_company(c.query, c.body), c.company);
  }
}

}  // namespace
}  // namespace kestrune::api
