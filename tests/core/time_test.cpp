/*
 * Pins how kestrune::core writes and reads times: RFC 3339 timestamps, plain dates, and the
 * fixed-length dates of HTTP. Each reader is given accepted spellings next to near misses, because
 * how lenient it is forms part of its contract and differs from one to the next. Expected values
 * are built with the chrono calendar types rather than by the formatters, so a writer and a reader
 * that share a mistake do not hide it.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using kestrune::core::format_date;
using kestrune::core::format_fixdate;
using kestrune::core::format_rfc3339;
using kestrune::core::parse_date;
using kestrune::core::parse_http_date;
using kestrune::core::parse_rfc3339;
using kestrune::core::read_date;
using kestrune::core::SysTime;

namespace {

// The explicit cast is needed where the system clock ticks more coarsely than nanoseconds, since
// chrono does not drop precision implicitly.
SysTime at(year_month_day d, nanoseconds since_midnight) {
  return time_point_cast<system_clock::duration>(sys_days{d} + since_midnight);
}

// Month, day and hour are below ten, so missing zero padding shows in the formatted text.
const auto kDay = 2025y / March / 4;
const auto kClock = 9h + 15min + 27s;

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 100 ms is
// ".100", and 123456700 ns needs all nine. The time before 1970 lies half a second below zero, so
// seconds have to be rounded down; cutting towards zero would give 1970-01-01T00:00:00 and a
// negative fraction.
TEST(Time, Rfc3339TextShowsTheFewestFractionDigits) {
  struct Case {
    const char* name;
    SysTime t;
    const char* want;
  } cases[] = {
      {"whole_second", at(kDay, kClock), "2025-03-04T09:15:27+00:00"},
      {"millis", at(kDay, kClock + 123ms), "2025-03-04T09:15:27.123+00:00"},
      {"tenth_as_millis", at(kDay, kClock + 100ms), "2025-03-04T09:15:27.100+00:00"},
      {"micros", at(kDay, kClock + 123456us), "2025-03-04T09:15:27.123456+00:00"},
      {"nanos", at(kDay, kClock + 123456700ns), "2025-03-04T09:15:27.123456700+00:00"},
      {"one_nano", at(kDay, kClock + 1ns), "2025-03-04T09:15:27.000000001+00:00"},
      {"before_1970", at(1969y / December / 31, 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_rfc3339(c.t), c.want);
  }
}

TEST(Time, Rfc3339TextReadsBack) {
  const SysTime now = system_clock::now();
  // Holds exactly, not just to the second, because the text keeps the full precision of the clock.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)), now);

  // The offset is subtracted to reach UTC: 05:45:27-03:30 is 09:15:27. Digits past the ninth are
  // cut off, and second 60 runs over into the next minute, here into the new year. An offset is
  // required and needs its colon.
  struct Case {
    const char* text;
    std::optional<SysTime> want;
  } cases[] = {
      {"2025-03-04T09:15:27+00:00", at(kDay, kClock)},
      {"2025-03-04t09:15:27Z", at(kDay, kClock)},
      {"2025-03-04 10:15:27.5+01:00", at(kDay, kClock + 500ms)},
      {"2025-03-04T05:45:27-03:30", at(kDay, kClock)},
      {"2025-03-04T09:15:27.1234567891z", at(kDay, kClock + 123456789ns)},
      {"2016-12-31T23:59:60Z", at(2017y / January / 1, 0s)},
      {"2025-03-04", std::nullopt},
      {"2025-03-04T09:15:27", std::nullopt},
      {"2025-03-04T09:15:27.+00:00", std::nullopt},
      {"2025-02-29T09:15:27Z", std::nullopt},
      {"2025-03-04T24:00:00Z", std::nullopt},
      {"2025-03-04T09:15:27+0100", std::nullopt},
      {"2025-03-04T09:15:27Z ", std::nullopt},
      {"25-03-04T09:15:27Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.want);
  }
}

TEST(Time, DatesAsText) {
  EXPECT_EQ(format_date(kDay), "2025-03-04");
  // Years are padded to four digits, and longer ones get a plus sign.
  EXPECT_EQ(format_date(12y / January / 2), "0012-01-02");
  EXPECT_EQ(format_date(10000y / January / 2), "+10000-01-02");

  struct Case {
    const char* text;
    std::optional<year_month_day> want;
    // Empty when a date was read; otherwise the reason, which depends on where reading stopped. In
    // "20250-03-04" the year takes four digits, so the "0" stands where a dash is due and counts
    // as an invalid character. Well-formed dates that do not exist are out of range.
    const char* error;
  } cases[] = {
      {"2025-03-04", kDay, ""},
      {"2024-02-29", 2024y / February / 29, ""},
      {"2025-3-4", kDay, ""},
      {" 2025- 03-04", kDay, ""},  // white space before a number is skipped
      {"2023-02-29", std::nullopt, "input is out of range"},
      {"2025-13-01", std::nullopt, "input is out of range"},
      {"2025-04-31", std::nullopt, "input is out of range"},
      {"2025/03/04", std::nullopt, "input contains invalid characters"},
      {"abcd-03-04", std::nullopt, "input contains invalid characters"},
      {"20250-03-04", std::nullopt, "input contains invalid characters"},
      {"2025-03", std::nullopt, "premature end of input"},
      {"", std::nullopt, "premature end of input"},
      {"2025-03-04 ", std::nullopt, "trailing input"},
      {"2025-03-04T00:00", std::nullopt, "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_date(c.text);
    EXPECT_EQ(r.date, c.want);
    EXPECT_EQ(r.error, c.error);
    // parse_date must accept exactly what read_date accepts, only without the reason.
    EXPECT_EQ(parse_date(c.text), c.want);
  }
}

TEST(Time, FixdatesInUtc) {
  EXPECT_EQ(format_fixdate(sys_days{1994y / November / 6} + 8h + 49min + 37s, "GMT"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The zone is only text put at the end; the clock time is not shifted by it. The weekday is
  // worked out from the date.
  EXPECT_EQ(format_fixdate(sys_days{kDay} + kClock, "+0000"), "Tue, 04 Mar 2025 09:15:27 +0000");
  // The last second whose year still fits in four digits.
  EXPECT_EQ(format_fixdate(sys_days{9999y / December / 31} + 23h + 59min + 59s, "GMT"),
            "Fri, 31 Dec 9999 23:59:59 GMT");
}

// Read as the C library's strptime reads "%a, %d %b %Y %H:%M:%S GMT", which the conditional
// requests of static files took before.
TEST(Time, HttpDatesReadLikeStrptime) {
  const sys_seconds sunday = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  // Some surprising results are deliberate. Second 60 is 23 s after :37, so it gives 08:50:00. 31
  // February 2024 runs two days past the 29th, to 2 March. Year "94" is the year 94, not 1994.
  // Names match in any case, short or in full, so "Sund" fails at the "d", but "GMT" must be in
  // capitals. The older HTTP forms with dashes or with the year last are refused.
  struct Case {
    const char* text;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
      {"sunday, 6 NOVEMBER 1994 8:49:37 GMT", sunday},
      {"Sun,06 Nov 1994 08:49:37GMT", sunday},
      {"Sun, \t06  Nov 1994  08: 49: 37 GMT", sunday},
      {"Mon, 06 Nov 1994 08:49:37 GMT", sunday},  // the day's name is not checked
      {"Sun, 06 Nov 1994 08:49:60 GMT", sunday + 23s},
      {"Thu, 31 Feb 2024 00:00:00 GMT", sys_seconds{sys_days{2024y / March / 2}}},
      {"Sun, 06 Nov 94 08:49:37 GMT", sys_seconds{sys_days{94y / November / 6}} + 8h + 49min + 37s},

      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:62 GMT", std::nullopt},
      {"Sun, 06 Nov 19945 08:49:37 GMT", std::nullopt},
      {"Sund, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.want);
  }
}

}  // namespace
