/*
 * Compares reason_phrase with a table of exact phrases, and expects an empty string for a number
 * without one: 418, unlisted codes such as 299 and 599, zero and negatives.
 */
#include "core/http_status.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(ReasonPhrase, TheRegisteredWordsOrNone) {
  const struct {
    // A signed type, so that out-of-range input such as -200 can be a case too.
    long status;
    const char* phrase;
  } cases[] = {
      {200, "OK"},
      {101, "Switching Protocols"},
      {203, "Non-Authoritative Information"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},

      {418, ""},  // reserved, without a phrase
      {299, ""},
      {599, ""},
      {0, ""},
      {-200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(reason_phrase(c.status), c.phrase);
  }
}

}  // namespace
}  // namespace kestrune::core
