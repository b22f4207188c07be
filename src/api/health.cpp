#include "api/health.hpp"

#include <chrono>

#include "api/answer.hpp"
#include "core/json_writer.hpp"
#include "core/version.hpp"

namespace kestrune::api {

Answer health(Ctx& ctx) {
  auto elapsed = std::chrono::system_clock::now() - ctx.state.started_at;
  std::uint64_t uptime = 0;
  if (elapsed.count() > 0) {
    uptime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  // The object {status, uptime_secs, version} as JSON text, members by name, written without
  // building a JSON value: monitors and load balancers ask for it often.
  std::string body = R"({"status":"ok","uptime_secs":)";
  body += std::to_string(uptime);
  body += R"(,"version":)";
  core::append_json_string(body, core::kVersion);
  body += '}';
  return json_text_answer(std::move(body));
}

}  // namespace kestrune::api
