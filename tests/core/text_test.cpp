#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include <unicode/uchar.h>

using kestrune::core::is_valid_utf8;
using kestrune::core::lower_case;
using kestrune::core::remove_white_space;
using kestrune::core::trim_white_space;
using kestrune::core::upper_case;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n1.5\r\n"), "1.5");
  EXPECT_EQ(trim_white_space("\u00a0\u3000 a b\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space has no White_Space property
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  // ASCII and other white space mixed at both ends, and next-line (U+0085) right after ASCII.
  EXPECT_EQ(trim_white_space(" \t\u00a0x y\u0085 \u2028\n"), "x y");
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  EXPECT_EQ(trim_white_space("x\u00a0"), "x");  // only one end is ASCII
  EXPECT_EQ(trim_white_space("\u3000x"), "x");
  EXPECT_EQ(kestrune::core::trim_white_space_start(" \u00a0\t x "), "x ");
}

// The ASCII shortcut must agree with the White_Space property on every character below U+0080.
TEST(Text, TrimAgreesWithUnicodeOnAscii) {
  for (int c = 1; c < 0x80; ++c) {
    const std::string one(1, char(c));
    const std::string want = u_isUWhiteSpace(c) ? "" : one;
    EXPECT_EQ(trim_white_space(one), want) << c;
    EXPECT_EQ(trim_white_space(" " + one + "\t"), want) << c;
    EXPECT_EQ(trim_white_space(one + "x"), want + "x") << c;
    EXPECT_EQ(trim_white_space("x" + one), "x" + want) << c;
  }
}

TEST(Text, ValidUtf8) {
  EXPECT_TRUE(is_valid_utf8("gewoon € tekst"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));      // cut short
}

TEST(Text, LowerCasesAllOfUnicode) {
  EXPECT_EQ(lower_case("KOFFIE Zeep"), "koffie zeep");
  EXPECT_EQ(lower_case("ÉCOLE ÀÖ"), "école àö");
  EXPECT_EQ(lower_case("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(lower_case("İ"), "i\u0307");                                          // grows by a byte
  EXPECT_EQ(lower_case(""), "");
  EXPECT_EQ(lower_case(std::string(100, 'A')), std::string(100, 'a'));
}

TEST(Text, UpperCasesAllOfUnicode) {
  EXPECT_EQ(upper_case("de be"), "DE BE");
  EXPECT_EQ(upper_case("\u00e9cole stra\u00dfe"), "\u00c9COLE STRASSE");  // grows: ß -> SS
  EXPECT_EQ(upper_case("\ufb01"), "FI");
  EXPECT_EQ(upper_case(""), "");
}

TEST(Text, RemovesWhiteSpaceEverywhere) {
  EXPECT_EQ(remove_white_space(" 1 234,56\t"), "1234,56");
  EXPECT_EQ(remove_white_space("1\u00a0234\u202f5"), "12345");  // no-break spaces
  EXPECT_EQ(remove_white_space("\u20ac 12"), "\u20ac12");
  EXPECT_EQ(remove_white_space("a\xff"
                               "b c"),
            "a\xff"
            "bc");  // a stray byte stays
}
