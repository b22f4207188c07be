#include "api/scheduler.hpp"

#include <chrono>
#include <thread>

namespace kestrune::api {

namespace {

[[noreturn]] void scheduler_loop(std::shared_ptr<const AppState> state) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  while (true) {
    scheduler_tick(*state);
    std::this_thread::sleep_for(std::chrono::seconds(service::scheduler_pause_secs(state->pool)));
  }
}

}  // namespace

void spawn_scheduler(std::shared_ptr<const AppState> state) { std::thread(scheduler_loop, std::move(state)).detach(); }

void scheduler_tick(const AppState& state) { service::run_scheduler_tick(state.pool, *state.secret_key, *state.clock); }

bool read_bool_setting(const AppState& state, const std::string& company_id, const std::string& key) {
  return service::scheduler_switch_on(state.pool, company_id, key);
}

}  // namespace kestrune::api
