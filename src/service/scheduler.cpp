/*
 * Carries out one scheduler tick and works out the pause that follows it. The tick lists the
 * companies, checks each company's switches and runs the enabled steps through `run_company_step`,
 * which turns failures into log lines, before it starts the connector synchronisation. Switches
 * and interval are read from the settings at each use, so a change takes effect without a restart.
 */
#include "service/scheduler.hpp"

#include <algorithm>
#include <vector>

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/companies.hpp"
#include "service/connector_sync.hpp"
#include "service/recurring.hpp"
#include "service/reminders.hpp"
#include "service/settings.hpp"

namespace kestrune::service {

std::uint64_t scheduler_wait_secs(const std::string& value) {
  const auto secs = core::parse_unsigned_up_to(value, UINT64_MAX);
  // The floor keeps a tiny interval from making the scheduler spin: "0" and "15" both give 60,
  // "900" stays 900, and "abc" gives 3600.
  return secs ? std::max<std::uint64_t>(*secs, 60) : 3600;
}

std::uint64_t scheduler_pause_secs(const storage::Pool& pool) {
  return scheduler_wait_secs(read_setting(pool, "default", "scheduler_interval_secs", "3600"));
}

bool scheduler_switch_on(const storage::Pool& pool, const std::string& company_id, const std::string& key) {
  // The comparison is exact, so "1", "True" or "true " leave the switch off.
  return read_setting(pool, company_id, key, "false") == "true";
}

void run_company_step(const CompanyStep& texts, const std::string& company_id,
                      const std::function<std::int64_t()>& step) {
  auto log = core::log_target(core::kSchedulerLog);
  auto failed = [&](const core::ApiError& e) {
    // The texts are picked at run time, so fmt cannot check them at compile time; their
    // placeholders must match the argument names given here.
    log->warn(fmt::runtime(texts.failed), fmt::arg("company", company_id), fmt::arg("error", e.debug()));
  };
  try {
    std::int64_t n = step();
    // A step that did nothing is not logged, which keeps idle ticks quiet.
    if (n > 0) log->info(fmt::runtime(texts.done), fmt::arg("n", n), fmt::arg("company", company_id));
  } catch (const core::ApiError& e) {
    // Caught first, so an ApiError keeps its own details; the handlers below wrap anything else as
    // an internal error.
    failed(e);
  } catch (const std::exception& e) {
    failed(core::ApiError::internal(e.what()));
  } catch (...) {
    failed(core::ApiError::internal("unknown failure"));
  }
}

void run_scheduler_tick(const Env& env) {
  const storage::Pool& pool = env.pool;
  std::vector<std::string> companies;
  try {
    // If this throws, `companies` stays empty and the loop below does nothing.
    companies = companies::list_ids(pool);
  } catch (const std::exception& e) {
    // The connector step still runs: its list is read apart.
    core::log_target(core::kSchedulerLog)
        ->warn("scheduler: company list not read, no recurring or dunning step runs: {}", e.what());
  }
  for (const auto& company : companies) {
    // Each step contains its own failure, so a failed recurring step still lets the
    // company's dunning step and the next company run.
    if (scheduler_switch_on(pool, company, "recurring_auto")) {
      run_company_step(kRecurringStep, company,
                       [&] { return static_cast<std::int64_t>(run_due_recurring(env, company).size()); });
    }
    if (scheduler_switch_on(pool, company, "dunning_auto")) {
      run_company_step(kDunningStep, company, [&] {
        return static_cast<std::int64_t>(run_scheduled_dunning(pool, env.key, env.clock, company));
      });
    }
  }
  // Then the connector synchronisation, once for every company.
  run_connector_syncs(env);
}

}  // namespace kestrune::service
