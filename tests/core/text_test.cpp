/*
 * Checks the text helpers of kestrune::core on UTF-8 strings: trimming, case mapping, white space
 * removal, hex and percent decoding, and parsing of bounded numbers. Most tests are tables of
 * input and expected output, with a trace that names the failing row. ICU serves as the
 * independent reference for what counts as white space. Malformed input matters as much as good
 * input: stray bytes have to survive trimming and removal, bad percent escapes stay as written,
 * and unusable numbers give no value.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include <unicode/uchar.h>

using kestrune::core::is_valid_utf8;
using kestrune::core::lower_case;
using kestrune::core::remove_white_space;
using kestrune::core::trim_white_space;
using kestrune::core::upper_case;

// White space inside the text stays, and so does a byte that is not valid UTF-8: it ends the
// trimming like any other character.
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
    // u_isUWhiteSpace tests the White_Space property itself. ICU's u_isWhitespace would not do,
    // since it also counts the control characters U+001C to U+001F.
    const std::string want = u_isUWhiteSpace(c) ? "" : one;
    EXPECT_EQ(trim_white_space(one), want) << c;
    // The character is tried alone, between blanks, in front and at the end, because each end may
    // take the shortcut separately.
    EXPECT_EQ(trim_white_space(" " + one + "\t"), want) << c;
    EXPECT_EQ(trim_white_space(one + "x"), want + "x") << c;
    EXPECT_EQ(trim_white_space("x" + one), "x" + want) << c;
  }
}

// The overlong pair would spell "/" in two bytes, the surrogate would be U+D800, and the last text
// is a euro sign (e2 82 ac) without its third byte.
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
  // The same capital sigma becomes a different letter at the end of a word, so lower-casing one
  // character at a time without its neighbours would fail here.
  EXPECT_EQ(lower_case("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  // Two bytes (c4 b0) become three (69 cc 87), so the result cannot be written into a buffer of
  // the input's size.
  EXPECT_EQ(lower_case("İ"), "i\u0307");                                          // grows by a byte
  EXPECT_EQ(lower_case(""), "");
  EXPECT_EQ(lower_case(std::string(100, 'A')), std::string(100, 'a'));
}

TEST(Text, UpperCasesAllOfUnicode) {
  EXPECT_EQ(upper_case("de be"), "DE BE");
  EXPECT_EQ(upper_case("\u00e9cole stra\u00dfe"), "\u00c9COLE STRASSE");  // grows: ß -> SS
  // One ligature becomes two letters but three bytes become two: length in bytes can shrink as
  // well as grow.
  EXPECT_EQ(upper_case("\ufb01"), "FI");
  EXPECT_EQ(upper_case(""), "");
}

TEST(Text, RemovesWhiteSpaceEverywhere) {
  EXPECT_EQ(remove_white_space(" 1 234,56\t"), "1234,56");
  EXPECT_EQ(remove_white_space("1\u00a0234\u202f5"), "12345");  // no-break spaces
  EXPECT_EQ(remove_white_space("\u20ac 12"), "\u20ac12");
  // The literal is split because a hex escape takes in all hex digits that follow: "\xffb" would
  // be read as one number too large for a char.
  EXPECT_EQ(remove_white_space("a\xff"
                               "b c"),
            "a\xff"
            "bc");  // a stray byte stays
}

TEST(Text, StripsTrailingSlashesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1", "https://h/v1"},
      {"https://h/v1/", "https://h/v1"},
      {"https://h/v1//", "https://h/v1"},
      {"/", ""},
      {"", ""},
      {"https://h/v1/ ", "https://h/v1/ "},  // a blank is kept: the base stays as unusable as it was
      {"//h", "//h"},
  };
  for (const auto& [text, stripped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(kestrune::core::strip_trailing_slashes(text), stripped);
  }
}

TEST(Text, HexDigitValues) {
  // The refused characters include the direct neighbours of the three ranges ('/' and ':' around
  // the digits, '@' and 'G', '`' and 'g'), where an off-by-one would show. '\xff' is negative
  // where char is signed, so it must not be used as an index unconverted.
  const std::pair<char, int> cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      // refused
      {'g', -1},
      {'G', -1},
      {'/', -1},
      {':', -1},
      {'@', -1},
      {'`', -1},
      {' ', -1},
      {'\0', -1},
      {'\xff', -1},
  };
  for (const auto& [c, value] : cases) {
    // Shown as a number, since some of the characters cannot be printed.
    SCOPED_TRACE(int(c));
    EXPECT_EQ(kestrune::core::hex_digit_value(c), value);
  }
}

TEST(Text, PercentDecodesPairsOfHexDigits) {
  using kestrune::core::PlusSign;
  struct Case {
    const char* name;
    std::string text;
    PlusSign plus;
    // A std::string and not a C string, because one row decodes to text with a zero byte in the
    // middle.
    std::string decoded;
  };
  // Decoding is a single pass: "%2541" gives "%41", not "A". The plus sign is judged in the
  // original text, so "%2B+" gives "+ " in a form; replacing pluses after decoding would turn both
  // into blanks.
  const Case cases[] = {
      {"plain", "abc", PlusSign::literal, "abc"},
      {"both cases", "%2f%2F%41", PlusSign::literal, "//A"},
      {"at the very end", "a%20", PlusSign::literal, "a "},
      {"decoded percent stays", "%2541", PlusSign::literal, "%41"},
      {"bytes, not UTF-8", "%ff%00x", PlusSign::literal, std::string("\xff\0x", 3)},

      // kept as written
      {"one digit at the end", "a%4", PlusSign::literal, "a%4"},
      {"lone percent", "%", PlusSign::literal, "%"},
      {"not hex", "%zz%g1", PlusSign::literal, "%zz%g1"},

      // plus
      {"plus kept in a path", "a+b", PlusSign::literal, "a+b"},
      {"plus is a blank in a form", "a+b", PlusSign::blank, "a b"},
      {"encoded plus stays a plus", "%2B+", PlusSign::blank, "+ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrune::core::percent_decode(c.text, c.plus), c.decoded);
  }
}

TEST(Text, UnsignedUpToAMaximum) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t max;
    // No value means refused; an out-of-range number is not clamped to the maximum.
    std::optional<std::uint64_t> value;
  };
  // Length alone cannot decide, as "000065535" is accepted. 2^64 would wrap to 0 if overflow went
  // unnoticed. With 7 against a maximum of 5, a limit computed as maximum minus digit would wrap
  // below zero and let the number through.
  const Case cases[] = {
      {"digits", "8090", 65535, 8090},
      {"plus first", "+120", 65535, 120},
      {"zero", "0", 65535, 0},
      {"leading zeros", "000065535", 65535, 65535},
      {"the maximum", "65535", 65535, 65535},
      {"64 bits", "18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"a maximum below nine", "7", 5, std::nullopt},

      // refused
      {"one past the maximum", "65536", 65535, std::nullopt},
      {"past 64 bits", "18446744073709551616", UINT64_MAX, std::nullopt},
      {"far past 64 bits", "1234567890123456789012345", UINT64_MAX, std::nullopt},
      {"empty", "", 65535, std::nullopt},
      {"plus alone", "+", 65535, std::nullopt},
      {"two plus signs", "++1", 65535, std::nullopt},
      {"minus", "-1", 65535, std::nullopt},
      {"blank first", " 1", 65535, std::nullopt},
      {"blank last", "1 ", 65535, std::nullopt},
      {"decimal point", "1.5", 65535, std::nullopt},
      {"other digits", "\xd9\xa1", 65535, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrune::core::parse_unsigned_up_to(c.text, c.max), c.value);
  }
}
