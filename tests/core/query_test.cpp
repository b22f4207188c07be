/*
 * Follows query strings into typed records. read_query splits and decodes the text, fills members
 * by name and throws a Rejection when a value is malformed, a known name is repeated or a required
 * one is absent. It keeps blanks as they are decoded; for the company, resolve_company trims them
 * afterwards and falls back to "default". The refusal helper turns a rejection into its text, so
 * both outcomes can be compared as strings.
 */
#include "core/query.hpp"

#include <gtest/gtest.h>

#include "core/queries.hpp"

namespace {

namespace core = kestrune::core;

// Each expected refusal is this prefix followed by the cause alone.
constexpr const char* kPrefix = "Failed to deserialize query string: ";

template <class Q>
std::string refusal(std::string_view query) {
  try {
    (void)core::read_query<Q>(query);
  } catch (const core::Rejection& r) {
    // Checked here so that each test of a refusal also covers the status.
    EXPECT_EQ(r.status(), 400);
    return r.text();
  }
  // Returned when the query was accepted. It cannot be confused with a refusal, whose text starts
  // with kPrefix.
  return "read";
}

TEST(QueryReader, CompanyQuery) {
  struct Case {
    const char* name;
    const char* query;
    // The value as the reader stores it, blanks included; the member below is what resolve_company
    // makes of it.
    std::optional<std::string> company_id;
    std::string company;
  };
  // Decoding turns ++acme+ into two blanks, acme and one blank, which are trimmed only in the last
  // column. A percent sign without two hex digits stays as text, and a cut-off UTF-8 sequence such
  // as E2 82 gives one replacement character, not one per byte.
  const Case cases[] = {
      {"no query", "", std::nullopt, "default"},
      {"plain", "company_id=acme", "acme", "acme"},
      {"encoded blanks are trimmed", "company_id=%20acme%20", " acme ", "acme"},
      {"plus signs are blanks", "company_id=++acme+", "  acme ", "acme"},
      {"empty value", "company_id=", "", "default"},
      {"single plus", "company_id=+", " ", "default"},
      {"bare name", "company_id", "", "default"},
      {"other letter case is unknown", "Company_ID=acme", std::nullopt, "default"},
      {"case is kept", "company_id=ACME", "ACME", "ACME"},
      {"unknown names repeated", "x=1&x=2&company_id=b&x=3", "b", "b"},
      {"empty pieces", "&&company_id=c&", "c", "c"},
      {"percent-decoded name", "company%5Fid=d", "d", "d"},
      {"odd percent kept", "company_id=a%zz%4", "a%zz%4", "a%zz%4"},
      {"invalid UTF-8 replaced", "company_id=a%FFb",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence replaced once", "company_id=%E2%82", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"unicode white space trimmed", "company_id=%E2%80%83acme%C2%A0",
       "\xE2\x80\x83"
       "acme\xC2\xA0",
       "acme"},
      {"only unicode white space", "company_id=%E3%80%80", "\xE3\x80\x80", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = core::read_query<core::CompanyQuery>(c.query);
    EXPECT_EQ(q.company_id, c.company_id);
    EXPECT_EQ(core::resolve_company(q.company_id), c.company);
  }
}

TEST(QueryReader, Refusals) {
  const std::string P = kPrefix;
  // A repeated known name is refused even when both values are equal, unlike the repeated unknown
  // names in the table above.
  EXPECT_EQ(refusal<core::CompanyQuery>("company_id=a&company_id=a"), P + "duplicate field `company_id`");
  EXPECT_EQ(refusal<core::LevelQuery>("level=1&level=2"), P + "duplicate field `level`");
  // Pieces are handled from left to right, so the bad first value is reported before the duplicate
  // is reached.
  EXPECT_EQ(refusal<core::LevelQuery>("level=x&level=2"), P + "invalid digit found in string");
  EXPECT_EQ(refusal<core::PosDayQuery>("business_day=2025-01-01"), P + "missing field `register`");
  // A bare name counts as present with an empty value, which is enough for a required member.
  EXPECT_EQ(refusal<core::PosDayQuery>("register"), "read");
  EXPECT_EQ(core::read_query<core::PosDayQuery>("register=+").register_id, " ");
}

TEST(QueryReader, Integers) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> level;   // LevelQuery, signed
    std::optional<std::uint64_t> limit;  // TopQuery, unsigned
    // A null pointer means that the value is accepted and the matching number above is expected.
    const char* level_error;
    const char* limit_error;
  };
  const char* empty = "cannot parse integer from empty string";
  const char* digit = "invalid digit found in string";
  const char* large = "number too large to fit in target type";
  const char* small = "number too small to fit in target type";
  // Signed and unsigned members part at the edges. For limit the minus in -1 is an invalid digit,
  // and 9223372036854775808, one above the signed maximum, is too large for level but fits limit.
  // The first problem met decides the message: 9x9... stops at the x, while twenty nines overflow
  // before their x is seen.
  const Case cases[] = {
      {"2", 2, 2u, nullptr, nullptr},
      {"%2B2", 2, 2u, nullptr, nullptr},
      {"-1", -1, std::nullopt, nullptr, digit},
      {"", std::nullopt, std::nullopt, empty, empty},
      {"+", std::nullopt, std::nullopt, digit, digit},  // a bare "+" is a blank
      {"%2B", std::nullopt, std::nullopt, digit, digit},
      {"-", std::nullopt, std::nullopt, digit, digit},
      {"1.5", std::nullopt, std::nullopt, digit, digit},
      {"1e2", std::nullopt, std::nullopt, digit, digit},
      {"abc", std::nullopt, std::nullopt, digit, digit},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, nullptr, nullptr},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, large, nullptr},
      {"-9223372036854775808", INT64_MIN, std::nullopt, nullptr, digit},
      {"-9223372036854775809", std::nullopt, std::nullopt, small, digit},
      {"18446744073709551616", std::nullopt, std::nullopt, large, large},
      {"99999999999999999999", std::nullopt, std::nullopt, large, large},
      {"99999999999999999999x", std::nullopt, std::nullopt, large, large},  // overflow met first
      {"9x9999999999999999999", std::nullopt, std::nullopt, digit, digit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is put in undecoded, so %2B2 reaches the number parser as +2, while a bare +
    // reaches it as a blank.
    const std::string level_query = std::string("level=") + c.value;
    const std::string top_query = std::string("limit=") + c.value;
    if (c.level_error) {
      EXPECT_EQ(refusal<core::LevelQuery>(level_query), std::string(kPrefix) + c.level_error);
    } else {
      EXPECT_EQ(core::read_query<core::LevelQuery>(level_query).level, c.level);
    }
    if (c.limit_error) {
      EXPECT_EQ(refusal<core::TopQuery>(top_query), std::string(kPrefix) + c.limit_error);
    } else {
      EXPECT_EQ(core::read_query<core::TopQuery>(top_query).limit, c.limit);
    }
  }
  // An absent optional number is simply unset, in contrast to limit=, which is refused as an empty
  // integer.
  EXPECT_FALSE(core::read_query<core::LimitQuery>("company_id=x").limit.has_value());
}

TEST(QueryReader, EveryRecordReadsItsMembers) {
  const auto range = core::read_query<core::RangeQuery>("from=2025-01-01&to=2025-12-31&company_id=a");
  EXPECT_EQ(range.from, "2025-01-01");
  EXPECT_EQ(range.to, "2025-12-31");
  const auto list = core::read_query<core::InvoiceListQuery>("status=+paid&kind=quote");
  // The blank made from the plus sign is still there: the reader does not trim any member.
  EXPECT_EQ(list.status, " paid");
  EXPECT_EQ(list.kind, "quote");
  // The text is split at & before it is decoded, so an encoded %26 stays inside the value.
  EXPECT_EQ(core::read_query<core::SearchQuery>("search=a%26b").search, "a&b");
  EXPECT_EQ(core::read_query<core::ToQuery>("to=order").to, "order");
  // A name with nothing after the equals sign gives an empty string, not an unset member.
  EXPECT_EQ(core::read_query<core::StatusQuery>("status=").status, "");
  EXPECT_EQ(core::read_query<core::PeriodQuery>("period=week").period, "week");
  // The percentage is kept as text, so no rounding can occur while reading.
  EXPECT_EQ(core::read_query<core::DepositQuery>("pct=12.5").pct, "12.5");
  EXPECT_EQ(core::read_query<core::TopQuery>("period=year&limit=7").period, "year");
  const auto day = core::read_query<core::PosDayQuery>("register=kassa1&business_day=2025-03-01");
  // The query name is register, a reserved word in C++, so the member has to be called something
  // else.
  EXPECT_EQ(day.register_id, "kassa1");
  EXPECT_EQ(day.business_day, "2025-03-01");
}

}  // namespace
