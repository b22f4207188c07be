/*
 * Drives the helpers that turn loosely typed provider JSON into domain values, mostly with tables
 * of input and expected result. The member readers give an absent optional for a member of the
 * wrong type, while the date, quantity and flag readers put a fixed answer in its place: the day
 * passed in, the text 1, or false. The rows sit mainly at the edges where one answer turns into
 * another, such as a rate of 14.49 against 14.5.
 */
#include "domain/providers/reading.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;
using namespace std::chrono;

// A fixed day instead of the clock keeps the results repeatable. It differs from 2024-03-05, the
// valid date in the table below, so a row shows whether its text was read or replaced.
constexpr year_month_day kToday{year{2026}, December, day{16}};

TEST(ConnectorReading, VatBandsAtTheEdges) {
  struct Case {
    const char* percent;
    VatTreatment band;
  };
  // The expected bands fit a rate rounded to a whole percent, with halves going away from zero:
  // 3.5 becomes 4 and is reduced, 14.49 becomes 14 and still is, 14.5 becomes 15 and falls
  // outside. In the same way 0.49 is zero, but 0.5 and -0.5 become 1 and -1. Standard is also the
  // answer for a rate outside the bands, which is why 26 and -21 expect it.
  const Case cases[] = {
      // standard: 18 to 25
      {"21", VatTreatment::standard},
      {"17.5", VatTreatment::standard},
      {"25.4", VatTreatment::standard},
      // reduced: 4 to 14
      {"9", VatTreatment::reduced},
      {"3.5", VatTreatment::reduced},
      {"14.4", VatTreatment::reduced},
      {"14.49", VatTreatment::reduced},
      // zero: 0
      {"0", VatTreatment::zero},
      {"0.4", VatTreatment::zero},
      {"0.49", VatTreatment::zero},
      {"-0.4", VatTreatment::zero},
      // anything else: standard
      {"14.5", VatTreatment::standard},
      {"17.49", VatTreatment::standard},
      {"3.49", VatTreatment::standard},
      {"0.5", VatTreatment::standard},
      {"-0.5", VatTreatment::standard},
      {"25.5", VatTreatment::standard},
      {"26", VatTreatment::standard},
      {"-21", VatTreatment::standard},
      {"1e27", VatTreatment::standard},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(vat_band(core::Decimal::parse(c.percent).value()), c.band);
  }
}

// A rate sent as a number reads as the decimal it was written as; one far out of range is held
// at the bound, where it is still beyond every band, and a tiny one rounds away to 0.
TEST(ConnectorReading, RatesSentAsNumbers) {
  const json rates = json::parse(R"({"a":0.21,"b":9,"c":1e300,"d":-1e300,"e":1e-40,"f":0.145,"t":"0.21"})");
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"a", "0.21"}, {"b", "9"},     {"c", "1000000000"}, {"d", "-1000000000"},
      {"e", "0"},    {"f", "0.145"}, {"t", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& [name, rate] : cases) {
    SCOPED_TRACE(name);
    const auto read = rate_member(rates, name);
    // This must be an ASSERT: the next line dereferences the result, which is valid only when a
    // rate was read. A mismatch therefore ends the test at this row.
    ASSERT_EQ(read.has_value(), rate.has_value());
    if (rate) EXPECT_EQ(*read, core::Decimal::parse(*rate).value());
  }
}

TEST(ConnectorReading, PrefixDateOrToday) {
  const year_month_day march5{year{2024}, March, day{5}};
  struct Case {
    const char* name;
    std::optional<std::string> text;
    year_month_day date;
  };
  // The first ten bytes count, and they must be a real day written as YYYY-MM-DD. Time and offset
  // are dropped without conversion: 23:00 at -05:00 is already 6 March in UTC, yet 5 March is
  // expected. In the last row the tenth byte is the first half of a two-byte character, so the cut
  // text is no date.
  const Case cases[] = {
      {"timestamp", "2024-03-05T10:00:00", march5},
      {"with_offset", "2024-03-05T23:00:00-05:00", march5},
      {"date_alone", "2024-03-05", march5},
      {"no_such_day", "2024-02-30T10:00:00", kToday},
      {"short_fields", "2024-3-5", kToday},
      {"day_month_year", "05-03-2024T10", kToday},
      {"empty", "", kToday},
      {"missing", std::nullopt, kToday},
      {"cut_character", "2024-03-0\xC3\xA9", kToday},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefix_date_or(c.text, kToday), c.date);
  }
}

TEST(ConnectorReading, QuantityAndMarkPaid) {
  // A quantity that is not a whole number above 0 becomes 1. The last number is 2^64 - 1, which
  // does not fit a signed 64-bit integer.
  const std::pair<json, std::string> quantities[] = {
      {json{{"quantity", 3}}, "3"},   {json{{"quantity", 0}}, "1"},
      {json{{"quantity", -2}}, "1"},  {json{{"quantity", 2.5}}, "1"},
      {json{{"quantity", "4"}}, "1"}, {json::object(), "1"},
      {json::array(), "1"},           {json{{"quantity", 18446744073709551615ULL}}, "1"},
  };
  for (const auto& [item, expected] : quantities) {
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(quantity_text(item), expected);
  }
  // The boolean and the exact lower-case text switch the flag on; 1, yes and TRUE do not.
  const std::pair<json, bool> flags[] = {
      {json{{"mark_paid", true}}, true},    {json{{"mark_paid", "true"}}, true},
      {json{{"mark_paid", "TRUE"}}, false}, {json{{"mark_paid", "1"}}, false},
      {json{{"mark_paid", 1}}, false},      {json{{"mark_paid", "yes"}}, false},
      {json{{"mark_paid", false}}, false},  {json::object(), false},
      {json::array({true}), false},
  };
  for (const auto& [config, on] : flags) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(mark_paid(config), on);
  }
}

TEST(ConnectorReading, MembersOfTheWrongTypeAreAbsent) {
  const json item = json::parse(R"({"t":"x","i":-7,"f":2.5,"b":true,"n":null,"big":9223372036854775808})");
  EXPECT_EQ(text_member(item, "t"), "x");
  EXPECT_EQ(text_member(item, "i"), std::nullopt);
  EXPECT_EQ(integer_member(item, "i"), -7);
  EXPECT_EQ(integer_member(item, "f"), std::nullopt);
  // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, so it is absent
  // rather than wrapped to a negative value.
  EXPECT_EQ(integer_member(item, "big"), std::nullopt);
  EXPECT_EQ(integer_member(item, "t"), std::nullopt);
  EXPECT_EQ(number_member(item, "i"), -7.0);
  EXPECT_EQ(number_member(item, "n"), std::nullopt);
  EXPECT_EQ(flag_member(item, "b"), true);
  EXPECT_EQ(flag_member(item, "t"), std::nullopt);
  // The array contains the text t as an element but has no members, so there is no value to find.
  EXPECT_EQ(text_member(json::array({"t"}), "t"), std::nullopt);
  const json amounts = json::parse(R"({"a":" 21.00 ","b":21,"c":"21,00","d":"usd ","e":" "})");
  // The blanks are trimmed but the two decimals stay, which a comparison of the text shows.
  EXPECT_EQ(decimal_member(amounts, "a").value().to_string(), "21.00");
  EXPECT_EQ(decimal_member(amounts, "b"), std::nullopt);
  EXPECT_EQ(decimal_member(amounts, "c"), std::nullopt);
  EXPECT_EQ(currency_member(amounts, "d"), "USD");
  EXPECT_EQ(currency_member(amounts, "e"), std::nullopt);
  EXPECT_EQ(currency_member(amounts, "b"), std::nullopt);
  EXPECT_EQ(two_decimals(12.5), "12.50");
  EXPECT_EQ(two_decimals(3.14159), "3.14");
  EXPECT_EQ(parse_answer(" [1] "), json::array({1}));
  EXPECT_EQ(parse_answer(""), std::nullopt);
  // White space may surround the value, but other text after it makes the whole answer unreadable.
  EXPECT_EQ(parse_answer("[1] x"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::domain::providers
