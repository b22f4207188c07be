// The background scheduler: one detached task per process. It waits 10 seconds after start,
// then forever runs one tick (service/scheduler.hpp) and sleeps `scheduler_interval_secs`
// (read from company "default" after every tick).
#pragma once

#include <memory>
#include <string>

#include "api/app_state.hpp"
#include "service/scheduler.hpp"

namespace kestrune::api {

// Starts the loop on a thread of its own and returns at once.
void spawn_scheduler(std::shared_ptr<const AppState> state);

// One pass over the companies with the application's pool, key and clock; never throws.
void scheduler_tick(const AppState& state);

// service::scheduler_switch_on for the application's pool.
bool read_bool_setting(const AppState& state, const std::string& company_id, const std::string& key);

using service::CompanyStep;
using service::kDunningStep;
using service::kRecurringStep;
using service::run_company_step;
using service::scheduler_wait_secs;

}  // namespace kestrune::api
