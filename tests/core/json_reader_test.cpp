/*
 * Pins exact results of the JSON layer: the text of doubles, the words of enums with their error
 * messages, and the reading of a list of records. Messages are compared whole, so a change in
 * wording or punctuation fails here.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include "core/enum_words.hpp"
#include "sample_records.hpp"

namespace {

namespace core = kestrune::core;

TEST(JsonReader, ShortestFloatText) {
  // The pairs sit on both sides of each switch of notation: 1e15 is written out but 1e16 gets an
  // exponent, and 0.00001 is written out but 0.000001 becomes 1e-6. Whole numbers keep a ".0", and
  // negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},         {2.5, "2.5"},
      {12.5, "12.5"},       {1e20, "1e20"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {0.001, "0.001"},     {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},       {0.0, "0.0"},
      {123.456, "123.456"}, {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},   {9223372036854775808.0, "9.223372036854776e18"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(core::shortest_float_text(value), text);
  }
}

TEST(EnumWords, ReadWriteAndLenientStoredText) {
  using sample::DocKind;
  // Casting the index works because the enumerators count from zero in the order of their words.
  for (std::size_t i = 0; i < core::kEnumWords<DocKind>.size(); ++i) {
    const auto value = static_cast<DocKind>(i);
    EXPECT_EQ(core::parse_word<DocKind>(core::word_of(value)), value);
  }
  EXPECT_EQ(core::word_of(DocKind::credit_note), "credit_note");
  EXPECT_FALSE(core::parse_word<DocKind>("Quote").has_value());
  EXPECT_FALSE(core::parse_word<DocKind>("credit-note").has_value());
  // The wording follows the number of words: four give "one of" and a list, two are joined by
  // "or", and one stands alone.
  EXPECT_EQ(core::unknown_variant_message<DocKind>("credit note"),
            "unknown variant `credit note`, expected one of `invoice`, `quote`, `order`, `credit_note`");
  EXPECT_EQ(core::unknown_variant_message<sample::LineType>(""), "unknown variant ``, expected `item` or `text`");
  EXPECT_EQ(core::unknown_variant_message<sample::Only>("x"), "unknown variant `x`, expected `single`");
}

TEST(JsonReader, StoredListsReadWithTheSameReader) {
  const auto lines = core::read_json<std::vector<sample::InvoiceLine>>(
      R"([{"line_nr":1,"description":"a","quantity":"1","unit_price":"2","vat":"standard"}])");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].description, "a");
  try {
    (void)core::read_json<std::vector<sample::InvoiceLine>>("[{}]");
    FAIL();
  } catch (const core::JsonFault& f) {
    EXPECT_FALSE(f.is_syntax());
    EXPECT_EQ(f.path(), "[0]");
    EXPECT_EQ(f.message(), "missing field `line_nr`");
    EXPECT_EQ(f.line(), 1u);
    // Columns count from one, so in [{}] the fault lies at the closing brace, where the object
    // ends without the field.
    EXPECT_EQ(f.column(), 3u);
  }
}

}  // namespace
