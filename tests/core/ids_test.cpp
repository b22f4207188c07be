/*
 * Checks the shape of generated ids by pattern and the output of hex_lower by example, where 0x0f
 * has to keep its leading zero.
 */
#include "core/ids.hpp"
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <regex>

TEST(Ids, NewIdsAreVersion4UuidsAs32LowerHexDigits) {
  const std::string a = kestrune::core::new_id();
  EXPECT_NE(a, kestrune::core::new_id());
  // Digit 13 carries the version, digit 17 the RFC 4122 variant.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << a;
}

TEST(HexLower, TwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(kestrune::core::hex_lower(bytes), "000fa0ff");
}
