/*
 * Chooses the JSON template that a document or reminder letter is rendered with. Both loaders ask
 * one helper for the company's stored asset and take the built-in template when it yields nothing.
 * A missing, unreadable or malformed asset therefore ends in the same fallback, without an error.
 */
#include "service/vrel_templates.hpp"

#include <optional>

#include "core/api_error.hpp"
#include "render/vrel_templates.hpp"
#include "service/settings.hpp"
#include "storage/company_assets.hpp"

namespace kestrune::service {

namespace {

std::optional<nlohmann::json> company_template(const storage::Pool& pool, const std::string& company_id,
                                               const char* asset_name) {
  std::optional<storage::CompanyAsset> asset;
  try {
    asset = service::read_company_asset(pool, company_id, asset_name);
  } catch (const core::ApiError&) {
    return std::nullopt;  // the standard template serves while the asset cannot be read
  }
  // The reader would skip a byte-order mark; a template that carries one is not strict JSON.
  if (!asset || asset->data.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // With exceptions switched off, malformed text comes back as a discarded value, which the check
  // below turns into "no template". The bare word null is valid JSON and passes.
  nlohmann::json value = nlohmann::json::parse(asset->data, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const char* asset_name(domain::DocKind kind) {
  switch (kind) {
    case domain::DocKind::invoice: return "invoice_template";
    case domain::DocKind::quote: return "quote_template";
    case domain::DocKind::order: return "order_template";
    case domain::DocKind::credit_note: return "credit_note_template";
  }
  return "invoice_template";
}

}  // namespace

nlohmann::json load_vrel_template(const storage::Pool& pool, const std::string& company_id, domain::DocKind kind) {
  // The argument of value_or is evaluated first, so the standard template is built even when the
  // company's own one is used.
  return company_template(pool, company_id, asset_name(kind)).value_or(render::standard_document_template(kind));
}

nlohmann::json load_dunning_template(const storage::Pool& pool, const std::string& company_id) {
  return company_template(pool, company_id, "dunning_template").value_or(render::standard_dunning_template());
}

}  // namespace kestrune::service
