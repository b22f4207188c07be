/*
 * Writes instants and calendar dates as text and reads them back, in RFC 3339, HTTP and plain date
 * forms. Both RFC 3339 writers share one formatter and differ in the offset they pass, zero or
 * that of the local zone at the instant. The readers go left to right, moving a position or
 * shortening a view, and give up at the first thing that does not fit. The HTTP and RFC 3339
 * readers answer a failure with an empty optional, whereas the date reader also tells the reason.
 * Nothing is kept between calls; the system's clock and time zone are the only outside input.
 */
#include "core/time.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/text.hpp"

namespace kestrune::core {

namespace {

using namespace std::chrono;

// The reasons are views of literals, so results can carry them without owning or copying text.
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

// Years from 0 to 9999 take four digits; others get a sign so that a reader can tell where they
// end: 12024 becomes "+12024" and -5 becomes "-0005".
void append_year(std::string& out, int y) {
  char buf[16];
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04d", y);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04d", y < 0 ? '-' : '+', y < 0 ? -y : y);
  }
  out += buf;
}

// Writes the last two decimal digits, so v must be below 100 for nothing to be lost.
void append2(std::string& out, unsigned v) {
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` digits at `pos`; advances past them.
std::optional<int> fixed_digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // pos moves only on success, and a text that is too short fails before a character is read.
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// One number of the date reader: 1 to `max_digits` digits after skipped white space.
struct Number {
  std::int64_t value = 0;
  // Empty when the number was read; otherwise value is 0 and means nothing.
  std::string_view error;
};

// Takes digits until the limit or the first other character and cuts them off s. On an error s
// stays as it was; the end of the text and a wrong character give different reasons.
Number scan_number(std::string_view& s, std::size_t max_digits) {
  if (s.empty()) return {0, kTooShort};
  Number n;
  std::size_t i = 0;
  for (; i < s.size() && i < max_digits && is_digit(s[i]); ++i) {
    // Asked before multiplying: a value up to this bound times 10 plus a digit of at most 9 still
    // fits in 64 bits.
    if (n.value > (INT64_MAX - 9) / 10) return {0, kOutOfRange};
    n.value = n.value * 10 + (s[i] - '0');
  }
  if (i == 0) return {0, kInvalid};
  s.remove_prefix(i);
  return n;
}

// A signed year may have any number of digits, an unsigned one at most four. "+12024-01-01" is
// read whole, while "12024-01-01" stops after "1202" and then fails, as "4" is not the "-"
// expected next.
Number scan_year(std::string_view& s) {
  s = trim_white_space_start(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    Number n = scan_number(s, SIZE_MAX);
    if (negative) n.value = -n.value;
    return n;
  }
  return scan_number(s, 4);
}

// An empty result means the character was there and has been removed from s.
std::string_view scan_literal(std::string_view& s, char c) {
  if (s.empty()) return kTooShort;
  if (s[0] != c) return kInvalid;
  s.remove_prefix(1);
  return {};
}

}  // namespace

namespace {

// The wall-clock time `t` + `offset`, followed by the offset as "+hh:mm" / "-hh:mm".
std::string format_with_offset(SysTime t, seconds offset) {
  t += offset;
  // floor rounds towards the past, also before 1970, so the fraction is never negative: half a
  // second before the epoch is second -1 plus 500000000 ns.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();

  std::string out;
  // The longest usual form: 19 characters up to the seconds, 10 for nine decimals with their
  // point, 6 for the offset.
  out.reserve(35);
  append_year(out, int(ymd.year()));
  out.push_back('-');
  append2(out, unsigned(ymd.month()));
  out.push_back('-');
  append2(out, unsigned(ymd.day()));
  out.push_back('T');
  append2(out, unsigned(hms.hours().count()));
  out.push_back(':');
  append2(out, unsigned(hms.minutes().count()));
  out.push_back(':');
  append2(out, unsigned(hms.seconds().count()));
  if (nanos != 0) {
    // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
    int digits = 9;
    // 120000000 ns loses two groups of zeros and leaves 120 in 3 digits, ".120"; 123456000 loses
    // one and gives ".123456".
    auto fraction = std::uint32_t(nanos);
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    out.push_back('.');
    const std::size_t at = out.size();
    out.append(std::size_t(digits), '0');
    // Filled from the right over zeros, so leading zeros survive: 5000000 ns is reduced to 5 and
    // written as ".005".
    for (int i = digits - 1; i >= 0; --i, fraction /= 10) out[at + std::size_t(i)] = char('0' + fraction % 10);
  }
  // The sign is taken off first, since dividing a negative total would make both parts negative.
  // -12600 seconds are -210 minutes, written "-03:30"; seconds of an offset are dropped.
  const long total = long(offset.count()) / 60;
  const long magnitude = total < 0 ? -total : total;
  out.push_back(total < 0 ? '-' : '+');
  append2(out, unsigned(magnitude / 60));
  out.push_back(':');
  append2(out, unsigned(magnitude % 60));
  return out;
}

}  // namespace

std::string format_rfc3339(SysTime t) { return format_with_offset(t, seconds(0)); }

namespace {

// The offset from UTC of the server's local time zone at `t`: TZ, else /etc/localtime on
// POSIX; on Windows the system's time-zone setting with its rules for that year (the C
// library's there would take a TZ variable first and read summer time by American rules).
seconds local_offset(std::time_t t) {
#ifdef _WIN32
  constexpr std::int64_t kSince1601 = 11644473600;  // FILETIME counts 100 ns from 1601-01-01
  // Moves the Unix time to the 1601 epoch, then turns seconds into ticks of 100 ns, ten million to
  // the second.
  const auto ticks = static_cast<std::uint64_t>((std::int64_t(t) + kSince1601) * 10'000'000);
  const FILETIME at{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  TIME_ZONE_INFORMATION rules{};
  // If a step fails the offset is zero, and local times then come out as UTC.
  if (!::FileTimeToSystemTime(&at, &utc) || ::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      !::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
      !::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) {
    return seconds(0);
  }
  // Reads the local wall clock as if it were UTC; its distance from the real instant is the
  // offset, positive east of Greenwich.
  const sys_seconds wall = sys_days{year{local.wYear} / int(local.wMonth) / int(local.wDay)} + hours{local.wHour} +
                           minutes{local.wMinute} + seconds{local.wSecond};
  return wall - sys_seconds{seconds{t}};
#else
  std::tm tm{};
  localtime_r(&t, &tm);
  return seconds(tm.tm_gmtoff);
#endif
}

}  // namespace

std::string format_rfc3339_local(SysTime t) {
  // The offset is looked up for the instant being written, not for now, so a winter time formatted
  // in summer keeps its winter offset.
  return format_with_offset(t, local_offset(system_clock::to_time_t(floor<seconds>(t))));
}

namespace {

// The order counts: weekday::c_encoding() indexes this table with Sunday as 0.
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// January is at index 0, so a month number is the index plus 1.
constexpr std::array<std::string_view, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool starts_with_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Setting bit 0x20 folds ASCII capitals to small letters. As the words compared are letters
    // alone, no other character can match by accident.
    if ((text[i] | 0x20) != (word[i] | 0x20)) return false;
  }
  return true;
}

// The reading of strptime's conversions, over `text` from `pos`.
struct FixdateReader {
  std::string_view text;
  std::size_t pos = 0;

  void skip_space() {
    while (pos < text.size() && is_c_space(text[pos])) ++pos;
  }
  bool literal(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  // The index of the longest name, full or its first three letters, that the text starts with.
  template <std::size_t N>
  std::optional<std::size_t> name(const std::array<std::string_view, N>& names) {
    std::optional<std::size_t> found;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < N; ++i) {
      // Both forms are tried and the longer match wins: "Sunday" moves pos by 6, "Sun," by 3.
      // Without a match longest stays 0 and pos does not move.
      for (const auto form : {names[i], names[i].substr(0, 3)}) {
        if (form.size() > longest && starts_with_ignoring_case(text.substr(pos), form)) {
          found = i;
          longest = form.size();
        }
      }
    }
    pos += longest;
    return found;
  }
  // Up to `digits` digits after white space, stopping early where one more would pass `to`.
  std::optional<int> number(int from, int to, int digits) {
    skip_space();
    if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
    int value = 0;
    // With to = 31 and two digits, "45" stops after 4 because 40 would pass 31, leaving "5" for
    // the next step; "39" is read whole, since 30 does not, and is then refused by the range
    // check.
    do {
      value = value * 10 + (text[pos++] - '0');
    } while (--digits > 0 && value * 10 <= to && pos < text.size() && is_digit(text[pos]));
    if (value < from || value > to) return std::nullopt;
    return value;
  }
};

}  // namespace

std::string format_fixdate(sys_seconds secs, std::string_view zone) {
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const auto day_name = kDayNames[weekday{day}.c_encoding()].substr(0, 3);
  const auto month_name = kMonthNames[unsigned(ymd.month()) - 1].substr(0, 3);
  char buf[64];
  // The "%.3s" limits are needed: the name views are cut to three letters but point into longer
  // literals, so an unlimited "%s" would print the whole name.
  std::snprintf(buf, sizeof buf, "%.3s, %02u %.3s %04d %02d:%02d:%02d ", day_name.data(), unsigned(ymd.day()),
                month_name.data(), int(ymd.year()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return std::string(buf) + std::string(zone);
}

std::optional<sys_seconds> parse_http_date(std::string_view text) {
  FixdateReader r{text};
  // The weekday has to be a known name but is not compared with the date.
  if (!r.name(kDayNames) || !r.literal(',')) return std::nullopt;
  r.skip_space();
  const auto d = r.number(1, 31, 2);
  if (!d) return std::nullopt;
  r.skip_space();
  const auto m = r.name(kMonthNames);
  if (!m) return std::nullopt;
  r.skip_space();
  const auto y = r.number(0, 9999, 4);
  if (!y) return std::nullopt;
  r.skip_space();
  const auto h = r.number(0, 23, 2);
  if (!h || !r.literal(':')) return std::nullopt;
  const auto mi = r.number(0, 59, 2);
  if (!mi || !r.literal(':')) return std::nullopt;
  // Up to 61, as strptime allows for leap seconds; the surplus carries into the next minute in the
  // sum below.
  const auto sec = r.number(0, 61, 2);
  if (!sec) return std::nullopt;
  r.skip_space();
  // The zone must be "GMT" in capitals with nothing after it, not even a blank.
  if (!r.literal('G') || !r.literal('M') || !r.literal('T') || r.pos != text.size()) return std::nullopt;
  // The day is added to the first of the month, so one past the month's end rolls over: 31 Feb
  // 2023 is 1 February plus 30 days, 3 March.
  const sys_days first{year{*y} / month{unsigned(*m) + 1} / 1};
  return first + days{*d - 1} + hours{*h} + minutes{*mi} + seconds{*sec};
}

std::optional<SysTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto y = fixed_digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = fixed_digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = fixed_digits(text, pos, 2);
  if (!d || pos >= text.size()) return std::nullopt;
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  const auto h = fixed_digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = fixed_digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = fixed_digits(text, pos, 2);
  if (!s) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos, ++digits) {
      // Digits after the ninth are consumed but dropped, so a finer fraction is cut, not rounded.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by 10 eight times,
    // giving 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  int offset_minutes = 0;
  // The offset is required; a time that ends after its seconds or fraction is refused.
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = fixed_digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = fixed_digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "-03:30" gives -(3 * 60 + 30) = -210; the sign covers hours and minutes alike.
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day ymd{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  // ok() refuses days the month lacks, such as 30 February. Second 60 is let through for leap
  // seconds and becomes the first second of the next minute.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const auto local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s};
  // Subtracting the offset gives UTC: 12:00+02:00 is 10:00Z. The cast cuts the nanoseconds to the
  // clock's own tick where that is coarser.
  return time_point_cast<system_clock::duration>(local - minutes{offset_minutes} + nanoseconds{nanos});
}

std::string format_date(year_month_day date) {
  std::string out;
  append_year(out, int(date.year()));
  out.push_back('-');
  append2(out, unsigned(date.month()));
  out.push_back('-');
  append2(out, unsigned(date.day()));
  return out;
}

// The order of the checks decides which reason is given: the first fault from the left wins, but a
// day the month lacks or a year the calendar cannot hold is noticed only once the whole text has
// been read.
DateRead read_date(std::string_view s) {
  const Number y = scan_year(s);
  if (!y.error.empty()) return {std::nullopt, y.error};
  // Guards the narrowing to int further down.
  if (y.value < INT32_MIN || y.value > INT32_MAX) return {std::nullopt, kOutOfRange};
  if (auto e = scan_literal(s, '-'); !e.empty()) return {std::nullopt, e};
  // White space may stand before a number but not before a "-": "2024- 1- 5" is read, "2024 -1-5"
  // is not.
  s = trim_white_space_start(s);
  const Number m = scan_number(s, 2);
  if (!m.error.empty()) return {std::nullopt, m.error};
  if (m.value < 1 || m.value > 12) return {std::nullopt, kOutOfRange};
  if (auto e = scan_literal(s, '-'); !e.empty()) return {std::nullopt, e};
  s = trim_white_space_start(s);
  const Number d = scan_number(s, 2);
  if (!d.error.empty()) return {std::nullopt, d.error};
  if (d.value < 1 || d.value > 31) return {std::nullopt, kOutOfRange};
  // White space at the end counts as trailing input too.
  if (!s.empty()) return {std::nullopt, kTooLong};
  // Years beyond what the calendar type holds are out of range like impossible days.
  if (y.value < int(year::min()) || y.value > int(year::max())) return {std::nullopt, kOutOfRange};
  const year_month_day ymd{year{int(y.value)}, month{unsigned(m.value)}, day{unsigned(d.value)}};
  // Catches what the range of 1 to 31 lets by, such as 2023-02-29.
  if (!ymd.ok()) return {std::nullopt, kOutOfRange};
  return {ymd, {}};
}

std::optional<year_month_day> parse_date(std::string_view text) { return read_date(text).date; }

year_month_day today_local() {
  const auto now = floor<seconds>(system_clock::now());
  // The offset is added before rounding down to days: at 23:30 UTC with an offset of one hour it
  // is already tomorrow's date.
  return year_month_day{floor<days>(now + local_offset(system_clock::to_time_t(now)))};
}

}  // namespace kestrune::core
