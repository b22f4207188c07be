// The storage layer's logger (core::kStorageLog), made on first use with the console format and
// the target's level.
#pragma once

#include <memory>

#include "core/log.hpp"

namespace kestrune::storage {

inline std::shared_ptr<spdlog::logger> storage_log() { return core::log_target(core::kStorageLog); }

}  // namespace kestrune::storage
