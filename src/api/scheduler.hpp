// The background scheduler: one detached task per process. It waits 10 seconds after start,
// then forever runs one tick and sleeps `scheduler_interval_secs` (read from company
// "default" after every tick). A tick walks every company but "system" and runs that
// company's switched-on steps one after the other; nothing that fails in a tick ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/app_state.hpp"

namespace kestrune::api {

// Starts the loop on a thread of its own and returns at once.
void spawn_scheduler(std::shared_ptr<const AppState> state);

// Seconds to sleep for a stored interval: an optional "+" and ASCII digits fitting 64 bits,
// at least 60; any other text gives 3600.
std::uint64_t scheduler_wait_secs(const std::string& value);

// True only for the exact stored text "true" (company row, else company "default").
bool read_bool_setting(const AppState& state, const std::string& company_id, const std::string& key);

// One pass over the companies; never throws.
void scheduler_tick(const AppState& state);

// The log texts of one company step; {n}, {company} and {error} (the error's debug form)
// are filled in.
struct CompanyStep {
  const char* done;    // info, when the step did n > 0 things
  const char* failed;  // warn, when the step failed
};
inline constexpr CompanyStep kRecurringStep{"scheduler: {n} herhaalfactu(u)r(en) gegenereerd voor {company}",
                                            "scheduler: herhaalfacturen voor {company} faalden: {error}"};
inline constexpr CompanyStep kDunningStep{"scheduler: {n} aanmaning(en) verstuurd voor {company}",
                                          "scheduler: aanmaningen voor {company} faalden: {error}"};

// Runs one step of one company and logs its outcome. Whatever the step throws stays here:
// an exception that is no ApiError counts as an Internal failure.
void run_company_step(const CompanyStep& texts, const std::string& company_id,
                      const std::function<std::int64_t()>& step);

}  // namespace kestrune::api
