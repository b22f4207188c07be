/*
 * Reads and writes a company's name, settings and two files, each storage call in a single
 * transaction. The list from storage::branding_setting_keys drives the reading, the administrator
 * check and the saving alike, so a body member outside it, company_name excepted, has no effect.
 * The check and the save share string_member and skipped_when_blank, so a value the save would
 * skip asks for no administrator. save_branding does not make that check itself: its caller has to
 * ask branding_write_needs_admin first.
 */
#include "service/branding.hpp"

#include <algorithm>
#include <array>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "storage/company_store.hpp"
#include "storage/settings_catalogue.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

// Credentials whose blank value means "leave the stored one": a form shows them empty.
constexpr std::array<std::string_view, 5> kKeptWhenBlank = {"smtp_password", "mollie_api_key", "stripe_api_key",
                                                            "webhook_secret", "peppol_api_key"};

// Where the server sends requests and what it sends with them, and where customers' money
// goes (the account on every invoice, payment link and UBL file, the direct-debit creditor).
constexpr std::array<std::string_view, 13> kAdminKeys = {
    "mollie_api_base", "stripe_api_base", "vies_api_base",    "peppol_ap_url", "vrel_url",
    "ledger_url",      "webhook_url",     "smtp_host",        "smtp_port",     "smtp_username",
    "smtp_starttls",   "company_iban",    "sepa_creditor_id",
};

bool contains(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The string member `key` of an object body; none for any other value.
const std::string* string_member(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  // The pointer refers into `body` and holds only while that lives unchanged. {"smtp_port": "587"}
  // yields the text, {"smtp_port": 587} yields null, as a missing member does.
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A smtp_password of two blanks is skipped, while an empty smtp_host is not and replaces the
// stored value.
bool skipped_when_blank(std::string_view key, const std::string& value) {
  return contains(kKeptWhenBlank, key) && core::trim_white_space(value).empty();
}

}  // namespace

const BrandingAsset kLogoAsset{
    "logo", {"image/png", "image/jpeg"}, "error.branding.logo_type", "error.branding.logo_empty"};
const BrandingAsset kTermsAsset{
    "terms", {"application/pdf"}, "error.branding.terms_type", "error.branding.terms_empty"};

BrandingSettings get_branding(const storage::Pool& pool, const std::string& company_id) {
  BrandingSettings out;
  auto tx = pool.read();
  out.company_name = storage::get_company_name(tx, company_id).value_or("");
  // These two names must stay equal to those in kLogoAsset and kTermsAsset, under which the files
  // are stored.
  out.has_logo = storage::get_company_asset(tx, company_id, "logo").has_value();
  out.has_terms = storage::get_company_asset(tx, company_id, "terms").has_value();
  for (std::string_view key : storage::branding_setting_keys()) {
    const std::string name(key);
    std::string value = storage::get_setting(tx, company_id, name, "");
    // A credential is reduced to a flag here, so its stored text never enters the result.
    if (storage::is_credential_setting(key)) {
      out.credentials_set[name] = !core::trim_white_space(value).empty();
    } else {
      out.values[name] = std::move(value);
    }
  }
  return out;
}

bool branding_write_needs_admin(const nlohmann::json& body) {
  for (std::string_view key : storage::branding_setting_keys()) {
    if (!contains(kAdminKeys, key) && !storage::is_credential_setting(key)) continue;
    // A blank credential outside kKeptWhenBlank still needs an administrator, because saving it
    // overwrites the stored one.
    const std::string* value = string_member(body, key);
    if (value && !skipped_when_blank(key, *value)) return true;
  }
  return false;
}

void save_branding(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                   const nlohmann::json& body) {
  auto tx = pool.write();
  if (const std::string* name = string_member(body, "company_name")) {
    const std::string_view trimmed = core::trim_white_space(*name);
    if (!trimmed.empty()) storage::set_company_name(tx, company_id, std::string(trimmed));
  }
  for (std::string_view setting : storage::branding_setting_keys()) {
    const std::string* value = string_member(body, setting);
    if (!value || skipped_when_blank(setting, *value)) continue;
    const std::string name(setting);
    // Only this branch uses the secret key; other settings are handed to storage as received.
    if (storage::is_credential_setting(setting)) {
      storage::set_credential_setting(tx, key, company_id, name, *value);
    } else {
      storage::set_setting(tx, company_id, name, *value);
    }
  }
  tx.commit();
}

std::optional<storage::CompanyAsset> get_branding_asset(const storage::Pool& pool, const std::string& company_id,
                                                        const BrandingAsset& asset) {
  auto tx = pool.read();
  return storage::get_company_asset(tx, company_id, std::string(asset.name));
}

void put_branding_asset(const storage::Pool& pool, const std::string& company_id, const BrandingAsset& asset,
                        const std::optional<std::string>& content_type, const std::string& data) {
  // A named copy is needed because `type` is a view into it and is read until the end of the
  // function.
  const std::string header = content_type.value_or("");
  std::string_view type = header;
  // A header with bytes outside visible ASCII and tab counts as missing.
  if (std::any_of(type.begin(), type.end(), [](unsigned char c) { return c != '\t' && (c < 0x20 || c > 0x7E); })) {
    type = {};
  }
  // In "image/png; q=1" the semicolon is at 9, which leaves "image/png"; without one, the whole
  // header is kept. An empty type passes through unharmed and then fails the list check below.
  type = core::trim_white_space(type.substr(0, type.find(';')));
  if (!contains(asset.media_types, type)) throw core::ApiError::validation(std::string(asset.type_key));
  if (data.empty()) throw core::ApiError::validation(std::string(asset.empty_key));
  auto tx = pool.write();
  // The bare type is stored, without the header's parameters, so it is one of the asset's media
  // types.
  storage::put_company_asset(tx, company_id, std::string(asset.name), std::string(type), data);
  tx.commit();
}

void delete_branding_asset(const storage::Pool& pool, const std::string& company_id, const BrandingAsset& asset) {
  auto tx = pool.write();
  storage::delete_company_asset(tx, company_id, std::string(asset.name));
  tx.commit();
}

}  // namespace kestrune::service
