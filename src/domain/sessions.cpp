#include "domain/sessions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/query.hpp"
#include "core/text.hpp"

namespace kestrune::domain {

namespace {

using namespace std::chrono;

constexpr std::int64_t kDefaultHours = 24;
constexpr std::int64_t kSecondsPerHour = 3600;
// 0000-01-01T00:00:00 and 9999-12-31T23:59:59 in seconds since the epoch.
constexpr std::int64_t kFirstSecond = -62'167'219'200;
constexpr std::int64_t kLastSecond = 253'402'300'799;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The time stamp text of whole seconds since the epoch plus `nanos` (0..999999999), for any
// second within the years 0000 to 9999. Same form as core::format_rfc3339, which cannot reach
// past the clock's own range (the year 2262).
std::string stamp_text(std::int64_t secs, std::int64_t nanos) {
  const std::int64_t day = floor_div(secs, 86'400);
  const std::int64_t of_day = secs - day * 86'400;
  const year_month_day ymd{sys_days{days{day}}};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(of_day / 3600), int(of_day / 60 % 60), int(of_day % 60));
  std::string out = buf;
  if (nanos != 0) {
    // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
    int digits = 9;
    while (digits > 3 && nanos % 1000 == 0) {
      nanos /= 1000;
      digits -= 3;
    }
    std::snprintf(buf, sizeof buf, ".%0*lld", digits, static_cast<long long>(nanos));
    out += buf;
  }
  out += "+00:00";
  return out;
}

}  // namespace

std::string throttle_key(std::string_view username) { return core::lower_case(core::trim_white_space(username)); }

std::int64_t session_lifetime_hours(std::string_view setting) {
  // The setting follows the same integer grammar as query parameters.
  std::string ignored;
  return core::parse_query_i64(setting, ignored).value_or(kDefaultHours);
}

std::string session_expiry_text(core::SysTime now, std::int64_t hours) {
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t now_secs = floor_div(since_epoch, 1'000'000'000);
  const std::int64_t nanos = since_epoch - now_secs * 1'000'000'000;
  // Bounded before multiplying, so no lifetime can overflow.
  const std::int64_t most = (kLastSecond - now_secs) / kSecondsPerHour + 1;
  const std::int64_t least = (kFirstSecond - now_secs) / kSecondsPerHour - 1;
  const std::int64_t secs = now_secs + std::clamp(hours, least, most) * kSecondsPerHour;
  if (secs > kLastSecond) return stamp_text(kLastSecond, 999'999'999);
  if (secs < kFirstSecond) return stamp_text(kFirstSecond, 0);
  return stamp_text(secs, nanos);
}

}  // namespace kestrune::domain
