// AppState: what the router, every handler and the scheduler share. Built once at start-up
// and read-only afterwards; only the login throttle changes, behind its own lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "service/login_throttle.hpp"
#include "storage/pool.hpp"

namespace kestrune::api {

using core::SecretKey;

struct AppState {
  storage::Pool pool;
  std::shared_ptr<service::LoginThrottle> login_throttle;
  std::shared_ptr<const SecretKey> secret_key;
  // Wall-clock time at start; the health route's uptime counts from it.
  std::chrono::system_clock::time_point started_at;
  bool single_user = false;
  // Today and now for every rule that needs them; tests put a FixedClock here.
  std::shared_ptr<const core::Clock> clock = std::make_shared<core::SystemClock>();
};

}  // namespace kestrune::api
