// The storage layer's log target: its events go through the logger of this name (core/log.hpp),
// made on first use with the console format and the target's level.
#pragma once

#include <memory>

#include "core/log.hpp"

namespace kestrune::storage {

inline constexpr const char* kLogTarget = "kestrune_storage_sqlite";

inline std::shared_ptr<spdlog::logger> storage_log() { return core::log_target(kLogTarget); }

}  // namespace kestrune::storage
