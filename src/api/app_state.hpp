// AppState: what the router, every handler and the scheduler share. Built once at start-up
// and read-only afterwards; only the login throttle and the background work change, behind
// their own locks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "service/background_work.hpp"
#include "service/env.hpp"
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
  // Webhook deliveries, the scheduler and the locks of runs and sends. Last, so that it stops
  // (and its threads stop using the members above) first.
  std::shared_ptr<service::BackgroundWork> work = std::make_shared<service::BackgroundWork>();
};

// The state of a server starting now, as run_server and the test server build it: five login
// attempts per key within 15 minutes, `clock` (the system clock when none).
inline AppState start_state(storage::Pool pool, std::shared_ptr<const SecretKey> secret_key, bool single_user,
                            std::shared_ptr<const core::Clock> clock = nullptr) {
  if (!clock) clock = std::make_shared<core::SystemClock>();
  auto work = std::make_shared<service::BackgroundWork>();
  return AppState{std::move(pool),       std::make_shared<service::LoginThrottle>(5, 900),
                  std::move(secret_key), std::chrono::system_clock::now(),
                  single_user,           std::move(clock),
                  std::move(work)};
}

// What the services that write, raise events or take turns need of the application.
inline service::Env service_env(const AppState& state) {
  return {state.pool, *state.secret_key, *state.clock, *state.work};
}

}  // namespace kestrune::api
