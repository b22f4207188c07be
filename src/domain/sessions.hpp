// Rules of logins and sessions that need neither the database nor the clock.
//
// Session expiry is stored as time stamp text (core/time.hpp): UTC, "+00:00", a fraction of
// 0, 3, 6 or 9 digits. Text order equals time order only for the years 0000 to 9999, so an
// expiry outside them is held at the nearest end of that range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace kestrune::domain {

// The key under which login attempts are counted: the name without Unicode white space at
// either end, fully lower-cased ("  Alice " and "alice" share one key).
std::string throttle_key(std::string_view username);

// The session lifetime in hours from the text of `session_duration_hours`: an optional sign
// and decimal digits within 64 bits, nothing else; any other text gives 24. Zero and negative
// values are kept: they make sessions that are expired from the start.
std::int64_t session_lifetime_hours(std::string_view setting);

// The expiry text of a session begun at `now` that lasts `hours` (negative allowed). Past
// 9999-12-31T23:59:59.999999999 it is that instant; before the year 0000 it is
// 0000-01-01T00:00:00. Never fails, whatever `hours` is.
std::string session_expiry_text(core::SysTime now, std::int64_t hours);

}  // namespace kestrune::domain
