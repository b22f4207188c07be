// The background scheduler: one loop per process, run by the application's background work.
// It waits 10 seconds after start, then runs one tick (service/scheduler.hpp) and waits
// `scheduler_interval_secs` (read from company "default" after every tick), until the
// background work stops.
#pragma once

#include <memory>
#include <string>

#include "api/app_state.hpp"
#include "service/scheduler.hpp"

namespace kestrune::api {

// Starts the loop on the thread of `state`'s background work and returns at once. `state`
// must outlive the loop: it ends when the background work stops.
void start_scheduler(const AppState& state);

// One pass over the companies with the application's pool, key and clock; never throws.
void scheduler_tick(const AppState& state);

using service::CompanyStep;
using service::kDunningStep;
using service::kRecurringStep;
using service::run_company_step;
using service::scheduler_wait_secs;

}  // namespace kestrune::api
