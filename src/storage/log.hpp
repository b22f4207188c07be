// The storage layer's log target. Events go through the logger registered under this name
// when there is one, else through a copy of the current default logger carrying the name,
// so they follow whatever sinks start-up installed.
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace kestrune::storage {

inline constexpr const char* kLogTarget = "kestrune_storage_sqlite";

inline std::shared_ptr<spdlog::logger> storage_log() {
  if (auto named = spdlog::get(kLogTarget)) return named;
  return spdlog::default_logger()->clone(kLogTarget);
}

}  // namespace kestrune::storage
