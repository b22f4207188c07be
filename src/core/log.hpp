// Console logging: one line per event on standard output with the UTC time, the level, the
// target and the message. Every part of the program logs through a named target
// ("kestrune", "kestrune_storage_sqlite", "kestrune_api::scheduler", ...), all sharing one sink.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kestrune::core {

// True when `directives` is a whole filter in the logging facility's syntax: items separated
// by ",", each a level or "target=level", levels trace, debug, info, warn(ing), err(or),
// critical or off in any letter case.
bool valid_log_filter(std::string_view directives);

// Installs the console format and the event filter. `filter` is the value of SPDLOG_LEVEL
// (absent, or not a valid filter: "info"); `color` colours the level names.
void init_logging(const std::optional<std::string>& filter, bool color);

// The logger of a target, created on first use.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

}  // namespace kestrune::core
