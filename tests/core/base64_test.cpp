/*
 * Checks the base64 encoder on empty input, each padding length and bytes above 0x7F.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  // The last pair tells the standard alphabet's slash from the URL variant's underscore.
  const std::pair<std::string, std::string> cases[] = {{"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"user:", "dXNlcjo="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(base64_encode(bytes), expected) << bytes;
}

}  // namespace
}  // namespace kestrune::core
