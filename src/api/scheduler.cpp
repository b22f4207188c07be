#include "api/scheduler.hpp"

#include <chrono>
#include <thread>

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/companies.hpp"
#include "service/connector_sync.hpp"
#include "service/recurring.hpp"
#include "service/reminders.hpp"
#include "service/settings.hpp"

namespace kestrune::api {

namespace {

constexpr const char* kLogTarget = "kestrune_api::scheduler";

[[noreturn]] void scheduler_loop(std::shared_ptr<const AppState> state) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  while (true) {
    scheduler_tick(*state);
    auto wait = scheduler_wait_secs(service::read_setting(state->pool, "default", "scheduler_interval_secs", "3600"));
    std::this_thread::sleep_for(std::chrono::seconds(wait));
  }
}

}  // namespace

void spawn_scheduler(std::shared_ptr<const AppState> state) { std::thread(scheduler_loop, std::move(state)).detach(); }

std::uint64_t scheduler_wait_secs(const std::string& value) {
  const auto secs = core::parse_unsigned_up_to(value, UINT64_MAX);
  return secs ? std::max<std::uint64_t>(*secs, 60) : 3600;
}

bool read_bool_setting(const AppState& state, const std::string& company_id, const std::string& key) {
  return service::read_setting(state.pool, company_id, key, "false") == "true";
}

void scheduler_tick(const AppState& state) {
  std::vector<std::string> companies;
  try {
    companies = service::companies::list_ids(state.pool);
  } catch (const std::exception&) {
    // An unreadable company list leaves only the connector step for this tick.
  }
  for (const auto& company : companies) {
    // Each step contains its own failure, so a failed recurring step still lets the
    // company's dunning step and the next company run.
    if (read_bool_setting(state, company, "recurring_auto")) {
      run_company_step(kRecurringStep, company, [&] {
        return static_cast<std::int64_t>(
            service::run_due_recurring(state.pool, *state.secret_key, *state.clock, company).size());
      });
    }
    if (read_bool_setting(state, company, "dunning_auto")) {
      run_company_step(kDunningStep, company, [&] {
        return static_cast<std::int64_t>(
            service::run_scheduled_dunning(state.pool, *state.secret_key, *state.clock, company));
      });
    }
  }
  // Then the connector synchronisation, once for every company.
  service::run_connector_syncs({state.pool, *state.secret_key, *state.clock});
}

void run_company_step(const CompanyStep& texts, const std::string& company_id,
                      const std::function<std::int64_t()>& step) {
  auto log = core::log_target(kLogTarget);
  auto failed = [&](const core::ApiError& e) {
    log->warn(fmt::runtime(texts.failed), fmt::arg("company", company_id), fmt::arg("error", e.debug()));
  };
  try {
    std::int64_t n = step();
    if (n > 0) log->info(fmt::runtime(texts.done), fmt::arg("n", n), fmt::arg("company", company_id));
  } catch (const core::ApiError& e) {
    failed(e);
  } catch (const std::exception& e) {
    failed(core::ApiError::internal(e.what()));
  } catch (...) {
    failed(core::ApiError::internal("unknown failure"));
  }
}

}  // namespace kestrune::api
