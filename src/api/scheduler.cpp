#include "api/scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kestrune::api {

void start_scheduler(const AppState& state) {
  state.work->start_scheduler(
      std::chrono::seconds(10), [&state] { scheduler_tick(state); },
      [&state] {
        // Any stored interval fits the seconds type; the background work caps the wait itself.
        const std::uint64_t secs = service::scheduler_pause_secs(state.pool);
        return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(secs, INT64_MAX)));
      });
}

void scheduler_tick(const AppState& state) { service::run_scheduler_tick(service_env(state)); }

}  // namespace kestrune::api
