#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include "core/enum_words.hpp"
#include "sample_records.hpp"

namespace {

namespace core = kestrune::core;

TEST(JsonReader, ShortestFloatText) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},      {2.5, "2.5"},         {12.5, "12.5"},     {1e20, "1e20"},
      {1e16, "1e16"},    {1e15, "1000000000000000.0"},            {0.001, "0.001"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"}, {-0.0, "-0.0"},
      {0.0, "0.0"},      {123.456, "123.456"}, {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"}, {9223372036854775808.0, "9.223372036854776e18"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(core::shortest_float_text(value), text);
  }
}

TEST(JsonReader, CalendarDates) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused with `message`
    const char* message;
  };
  const Case cases[] = {
      {"2025-01-31", "2025-01-31", ""},
      {"2024-02-29", "2024-02-29", ""},
      {"2025-1-5", "2025-01-05", ""},
      {"0099-12-31", "0099-12-31", ""},
      {"2025-02-29", nullptr, "input is out of range"},
      {"2025-13-01", nullptr, "input is out of range"},
      {"2025-00-10", nullptr, "input is out of range"},
      {"2025-01-32", nullptr, "input is out of range"},
      {"", nullptr, "premature end of input"},
      {"2025-01", nullptr, "premature end of input"},
      {"2025/01/31", nullptr, "input contains invalid characters"},
      {"abcd-01-01", nullptr, "input contains invalid characters"},
      {"2025-01-311", nullptr, "trailing input"},
      {"2025-01-31T00:00", nullptr, "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string message;
    const auto date = core::parse_calendar_date(c.text, &message);
    if (c.written) {
      ASSERT_TRUE(date.has_value()) << message;
      EXPECT_EQ(core::calendar_date_text(*date), c.written);
    } else {
      EXPECT_FALSE(date.has_value());
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(EnumWords, ReadWriteAndLenientStoredText) {
  using sample::DocKind;
  for (const auto& [value, word] : core::kEnumWords<DocKind>) {
    EXPECT_EQ(core::word_of(value), word);
    EXPECT_EQ(core::parse_word<DocKind>(word), value);
  }
  EXPECT_FALSE(core::parse_word<DocKind>("Quote").has_value());
  EXPECT_FALSE(core::parse_word<DocKind>("credit-note").has_value());
  EXPECT_EQ(core::word_or("credit", DocKind::invoice), DocKind::invoice);
  EXPECT_EQ(core::word_or("order", DocKind::invoice), DocKind::order);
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
    EXPECT_EQ(f.column(), 3u);
  }
}

}  // namespace
