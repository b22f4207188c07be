/*
 * Reads and writes a company's branding settings and its two stored files, the logo and the terms.
 * Both files share one set of three handlers, which get the asset they serve as an extra argument
 * bound when the routes are added. Settings arrive as free-form JSON, so the save handler looks
 * only at what it needs to pick the company and leaves the rest of the body to the service.
 */
#include "api/branding.hpp"

#include <optional>
#include <string>

#include "api/answer.hpp"
#include "api/invoices_common.hpp"
#include "api/session_gate.hpp"
#include "service/branding.hpp"

namespace kestrune::api {

namespace {

using nlohmann::json;

Answer get_branding(Ctx& ctx) {
  const auto settings = service::get_branding(ctx.state.pool, ctx.company());
  json out = {
      {"company_name", settings.company_name}, {"has_logo", settings.has_logo}, {"has_terms", settings.has_terms}};
  // Settings become top-level members beside the three fixed ones; a setting with the same name as
  // one of those would replace it.
  for (const auto& [key, value] : settings.values) out[key] = value;
  // Credentials are answered as flags only: a key "token" appears as "has_token" with true or
  // false, without its value.
  for (const auto& [key, set] : settings.credentials_set) out["has_" + key] = set;
  return json_answer(out);
}

Answer save_branding(Ctx& ctx) {
  const auto query = ctx.read_query<core::CompanyQuery>();
  const auto body = ctx.read_body<json>();
  std::optional<std::string> body_company;
  // The order of the tests matters: the member is looked up only in an object, and get() would
  // throw on a value that is not a string. A `company_id` of 7 therefore counts as absent.
  if (body.is_object() && body.contains("company_id") && body["company_id"].is_string()) {
    body_company = body["company_id"].get<std::string>();
  }
  const std::string company = query_else_body_company(query.company_id, body_company);
  // The body decides whether the save needs an administrator. The check must stay ahead of the
  // write, because its refusal is what stops the save.
  if (service::branding_write_needs_admin(body)) require_admin(ctx);
  service::save_branding(ctx.state.pool, *ctx.state.secret_key, company, body);
  return json_answer({{"status", "saved"}});
}

// A missing file is a bare 404: no body, no content type.
Answer get_asset(Ctx& ctx, const service::BrandingAsset& asset) {
  auto file = service::get_branding_asset(ctx.state.pool, ctx.company(), asset);
  if (!file) {
    Answer missing;
    missing.status = 404;
    return missing;
  }
  return bytes_answer(std::move(file->data), std::move(file->mime));
}

Answer upload_asset(Ctx& ctx, const service::BrandingAsset& asset) {
  const std::string company = ctx.company();
  const std::string data(ctx.read_raw_body());
  service::put_branding_asset(ctx.state.pool, company, asset, ctx.header("Content-Type"), data);
  return json_answer({{"status", "saved"}});
}

Answer delete_asset(Ctx& ctx, const service::BrandingAsset& asset) {
  service::delete_branding_asset(ctx.state.pool, ctx.company(), asset);
  return json_answer({{"status", "deleted"}});
}

// The handlers keep a reference to the asset, not a copy, so it must live as long as the router.
// The namespace constants passed below do; a temporary would leave the reference dangling.
void add_asset_routes(Router& router, const std::string& path, const service::BrandingAsset& asset) {
  router.get(path, [&asset](Ctx& ctx) { return get_asset(ctx, asset); });
  router.post(path, [&asset](Ctx& ctx) { return upload_asset(ctx, asset); });
  router.del(path, [&asset](Ctx& ctx) { return delete_asset(ctx, asset); });
}

}  // namespace

Router branding_router() {
  Router router;
  router.get("/api/v1/branding", get_branding);
  router.put("/api/v1/branding", save_branding);
  add_asset_routes(router, "/api/v1/branding/logo", service::kLogoAsset);
  add_asset_routes(router, "/api/v1/branding/terms", service::kTermsAsset);
  return router;
}

}  // namespace kestrune::api
