#include "core/text.hpp"

#include <gtest/gtest.h>

using kestrune::core::is_valid_utf8;
using kestrune::core::trim_white_space;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n1.5\r\n"), "1.5");
  EXPECT_EQ(trim_white_space("\u00a0\u3000 a b\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space has no White_Space property
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

TEST(Text, ValidUtf8) {
  EXPECT_TRUE(is_valid_utf8("gewoon € tekst"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));      // cut short
}
