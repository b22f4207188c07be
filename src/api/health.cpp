#include "api/health.hpp"

#include <chrono>

#include "core/version.hpp"

namespace kestrune::api {

Answer health(Ctx& ctx) {
  auto elapsed = std::chrono::system_clock::now() - ctx.state.started_at;
  std::uint64_t uptime = 0;
  if (elapsed.count() > 0) {
    uptime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  return json_answer({{"status", "ok"}, {"uptime_secs", uptime}, {"version", core::kVersion}});
}

}  // namespace kestrune::api
