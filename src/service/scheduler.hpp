// The work of the background scheduler, one tick at a time (the thread that runs it lives in
// api/scheduler.hpp). A tick walks every company but "system" and runs that company's
// switched-on steps one after the other (recurring invoices when `recurring_auto`, dunning
// when `dunning_auto`), then the connector synchronisation once for every company. Nothing
// that fails in a tick ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "service/env.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Seconds to sleep for a stored interval: an optional "+" and ASCII digits fitting 64 bits,
// at least 60; any other text gives 3600.
std::uint64_t scheduler_wait_secs(const std::string& value);

// The pause after a tick: `scheduler_interval_secs` of company "default" through
// scheduler_wait_secs. Never fails: an unreadable setting gives 3600.
std::uint64_t scheduler_pause_secs(const storage::Pool& pool);

// Whether a scheduler switch is on: only the exact stored text "true" (company row, else
// company "default"). Never fails: a failed read counts as off.
bool scheduler_switch_on(const storage::Pool& pool, const std::string& company_id, const std::string& key);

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

// Runs one step of one company and logs its outcome (log target "kestrune_api::scheduler").
// Whatever the step throws stays here: an exception that is no ApiError counts as an Internal
// failure.
void run_company_step(const CompanyStep& texts, const std::string& company_id,
                      const std::function<std::int64_t()>& step);

// One tick over every company; never throws. An unreadable company list leaves only the
// connector step.
void run_scheduler_tick(const Env& env);

}  // namespace kestrune::service
