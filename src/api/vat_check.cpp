#include "api/vat_check.hpp"

#include <string>

#include "core/api_error.hpp"
#include "deliver/vies.hpp"
#include "service/relations.hpp"
#include "service/settings.hpp"

namespace kestrune::api {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The relation is read on a connection that is given back before VIES is asked, so a slow
// service holds no database connection. No request body is read.
Answer check_vat(Ctx& ctx, std::chrono::milliseconds timeout) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto relation = service::relations::get(ctx.state.pool, company, id);
  if (!relation) throw core::ApiError::not_found("Relation", id);

  const auto vat = deliver::normalize_vat_number(relation->tax_ident.value_or(""));
  if (!vat) throw core::ApiError::validation("error.vat_check.no_number");

  const std::string base = deliver::vies_base_url(service::read_setting(
      ctx.state.pool, company, "vies_api_base", std::string(deliver::kViesDefaultBase)));
  const auto result = deliver::check_vat_number(base, *vat, timeout);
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
