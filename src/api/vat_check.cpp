#include "api/vat_check.hpp"

#include <string>

#include "service/vat_check.hpp"

namespace kestrune::api {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// No request body is read.
Answer check_vat(Ctx& ctx, std::chrono::milliseconds timeout) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto result = service::check_relation_vat(ctx.state.pool, company, id, timeout);
  return json_answer({{"address", optional_text(result.address)},
                      {"country", result.country},
                      {"name", optional_text(result.name)},
                      {"number", result.number},
                      {"valid", result.valid}});
}

}  // namespace

Router vat_check_router(std::chrono::milliseconds timeout) {
  Router router;
  router.post("/api/v1/relations/:id/check-vat", [timeout](Ctx& ctx) { return check_vat(ctx, timeout); });
  return router;
}

}  // namespace kestrune::api
