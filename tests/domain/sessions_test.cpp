/*
 * Checks the text side of sessions: the key under which login names are throttled, the reading of
 * the lifetime setting and the expiry timestamp. Bad lifetime text falls back to a default, while
 * extreme hours are held at the edges of the four-digit years.
 */
#include "domain/sessions.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

using namespace std::chrono;

TEST(ThrottleKey, TrimsAndLowerCasesFullUnicode) {
  struct Case {
    const char* name;
    std::string username;
    std::string key;
  };
  // Some literals are split after a hex escape because the escape takes in as many hex digits as
  // follow: \x83 followed directly by Bob would swallow the B.
  const Case cases[] = {
      {"ascii", "Alice", "alice"},
      {"blanks around", " Alice\t", "alice"},
      {"unicode space around",
       "\xE2\x80\x83"
       "Bob\xC2\xA0",
       "bob"},
      {"inner blank kept", "Ann Marie", "ann marie"},
      {"beyond ascii",
       "\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole"},  // ÉCOLE -> école
      {"empty", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(throttle_key(c.username), c.key);
  }
}

TEST(SessionLifetimeHours, ReadsSignedWholeNumbersElseTwentyFour) {
  struct Case {
    const char* text;
    std::int64_t hours;
  };
  // The whole text must be a number, so blanks are not trimmed away. One above INT64_MAX gives 24
  // and is not cut down to the maximum.
  const Case cases[] = {
      {"24", 24},
      {"+48", 48},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"", 24},
      {" 24", 24},
      {"24 ", 24},
      {"1.5", 24},
      {"+", 24},
      {"-", 24},
      {"abc", 24},
      {"9223372036854775808", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(session_lifetime_hours(c.text), c.hours);
  }
}

TEST(SessionExpiryText, AddsHoursAndHoldsTheFourDigitYears) {
  // The fraction is a multiple of 100 ns, so it survives the cast on platforms whose system clock
  // ticks in 100 ns steps.
  const auto now = sys_days{year{2025} / 3 / 4} + 9h + 15min + 27s + nanoseconds{123'456'700};
  struct Case {
    const char* name;
    std::int64_t hours;
    std::string text;
  };
  // A 64-bit nanosecond count from 1970 ends in 2262, so the sum cannot be formed in that unit for
  // the far cases. 69,905,894 hours reach 23:15:27 on the last day of 9999; one hour more would
  // need a fifth digit and is held at the last nanosecond.
  const Case cases[] = {
      {"one day", 24, "2025-03-05T09:15:27.123456700+00:00"},
      {"zero is now", 0, "2025-03-04T09:15:27.123456700+00:00"},
      {"negative", -1, "2025-03-04T08:15:27.123456700+00:00"},
      {"past the clock's own range", 1'000'000, "2139-04-03T01:15:27.123456700+00:00"},
      {"last hour before 10000", 69'905'894, "9999-12-31T23:15:27.123456700+00:00"},
      {"past 9999 is held", 69'905'895, "9999-12-31T23:59:59.999999999+00:00"},
      {"largest", std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59.999999999+00:00"},
      {"first hours of year 0", -17'752'305, "0000-01-01T00:15:27.123456700+00:00"},
      {"before year 0 is held", -17'752'306, "0000-01-01T00:00:00+00:00"},
      {"smallest", std::numeric_limits<std::int64_t>::min(), "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_expiry_text(time_point_cast<system_clock::duration>(now), c.hours), c.text);
  }
}

TEST(SessionExpiryText, FractionHasThreeSixOrNineDigits) {
  const auto at = [](nanoseconds fraction) {
    return session_expiry_text(time_point_cast<system_clock::duration>(sys_days{year{2025} / 1 / 1} + fraction), 1);
  };
  // The shortest group of three digits that loses nothing is used: 120 ms needs three, 5 us six
  // and 100 ns nine, while a zero fraction is left out.
  EXPECT_EQ(at(0ns), "2025-01-01T01:00:00+00:00");
  EXPECT_EQ(at(120ms), "2025-01-01T01:00:00.120+00:00");
  EXPECT_EQ(at(5us), "2025-01-01T01:00:00.000005+00:00");
  EXPECT_EQ(at(100ns), "2025-01-01T01:00:00.000000100+00:00");
}

}  // namespace
}  // namespace kestrune::domain
