#include "core/log.hpp"

#include <algorithm>
#include <array>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/ascii.hpp"
#include "core/mutex.hpp"

namespace kestrune::core {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_level(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kLevels = {"trace", "debug", "info",     "warn", "warning",
                                                              "err",   "error", "critical", "off"};
  return std::find(kLevels.begin(), kLevels.end(), ascii_lower(word)) != kLevels.end();
}

// Makes finding or else creating and registering a target one step: spdlog's registry locks
// each of its calls, not the pair, so two threads could both create the same target.
Mutex& registry_mutex() {
  static Mutex m;
  return m;
}

// The one sink all targets write to, so lines of different targets never interleave.
std::shared_ptr<spdlog::sinks::stdout_color_sink_mt> console_sink() {
  static auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  return sink;
}

}  // namespace

bool valid_log_filter(std::string_view directives) {
  if (trim(directives).empty()) return false;
  while (true) {
    auto comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (!valid_level(item)) return false;
      } else {
        std::string_view target = trim(item.substr(0, eq));
        std::string_view level = trim(item.substr(eq + 1));
        if (target.empty() || level.find('=') != std::string_view::npos || !valid_level(level)) {
          return false;
        }
      }
    }
    if (comma == std::string_view::npos) return true;
    directives.remove_prefix(comma + 1);
  }
}

void init_logging(const std::optional<std::string>& filter, bool color) {
  console_sink()->set_color_mode(color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::set_level(spdlog::level::info);
  if (filter && filter->size() <= 512 && valid_log_filter(*filter)) {
    spdlog::cfg::helpers::load_levels(*filter);
  }
  spdlog::set_default_logger(log_target(kMainLog));
}

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  MutexLock lock(registry_mutex());
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, console_sink());
  // Applies the installed pattern and the filter's level for this target, and registers it.
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace kestrune::core
