// Time stamps and calendar dates as text.
//
// Time stamps are RFC 3339 in UTC: "2025-03-04T09:15:27.123456700+00:00". The fraction of the
// second appears only when it is not zero, with 3, 6 or 9 digits (the fewest that show it
// exactly), and the offset is always "+00:00", never "Z". Every field has a fixed width, so
// for the years 0000 to 9999 text order is time order; stores compare these texts directly.
// Calendar dates are "%Y-%m-%d": "2025-03-04".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

using SysTime = std::chrono::system_clock::time_point;

// The time stamp text of `t` (see above).
std::string format_rfc3339(SysTime t);
// The same text in the server's local time zone with its offset ("2026-03-05T14:07:31+01:00").
std::string format_rfc3339_local(SysTime t);

// Reads RFC 3339: "YYYY-MM-DD", "T" (or "t" or a space), "hh:mm:ss", an optional fraction
// (digits past the ninth are ignored), then "Z", "z" or "+hh:mm"/"-hh:mm". Second 60 (a leap
// second) reads as the first second of the next minute. Empty optional on anything else.
std::optional<SysTime> parse_rfc3339(std::string_view text);

// The fixed date form of HTTP and of mail in UTC, "Sun, 06 Nov 1994 08:49:37 " followed by
// `zone` ("GMT" for HTTP, "+0000" for mail).
std::string format_fixdate(std::chrono::sys_seconds t, std::string_view zone);

// Reads an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT", the way the C library's strptime reads
// "%a, %d %b %Y %H:%M:%S GMT": the day's and month's names full or abbreviated in either case
// (the day's is not checked against the date); any white space, or none, where the form has a
// blank and before each number; day 1 to 31 (one past the month's end runs into the next),
// year up to 4 digits, hour to 23, minute to 59, second to 61. Empty optional on anything else.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// "%Y-%m-%d": the year zero-padded to four digits (with a sign outside 0000..9999), month and
// day two digits each.
std::string format_date(std::chrono::year_month_day date);

// The outcome of reading "%Y-%m-%d" the way the usual date parser reads it: white space is
// skipped before each number, the year has 1 to 4 digits (any number after an explicit + or
// -), month and day 1 or 2 digits, nothing may follow the day, and the day must exist.
// `error` is empty on success, else that parser's words: "input is out of range", "input
// contains invalid characters", "premature end of input" or "trailing input".
struct DateRead {
  std::optional<std::chrono::year_month_day> date;
  std::string_view error;
};
DateRead read_date(std::string_view text);
// read_date's date alone.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

// Today's calendar date in the server's local time zone.
std::chrono::year_month_day today_local();

}  // namespace kestrune::core
