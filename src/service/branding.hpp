// The settings interface of a company: its name, the 40 branding settings
// (storage::branding_setting_keys) and its logo and terms. Credentials are never shown,
// only whether one is set; endpoints and credentials may be written only by an
// administrator, since whoever points a provider's base URL at their own host receives the
// revealed key with the next call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"
#include "storage/company_assets.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

struct BrandingSettings {
  std::string company_name;  // "" when the company has no row
  // Every branding key that is no credential, with its effective value (the company's row,
  // else company "default"'s, else "").
  std::map<std::string, std::string> values;
  // Every credential key: whether its stored value is not blank.
  std::map<std::string, bool> credentials_set;
  bool has_logo = false;
  bool has_terms = false;
};

// Never fails over a setting (a failed read counts as no row). Throws ApiError::storage
// for the name or the assets.
BrandingSettings get_branding(const storage::Pool& pool, const std::string& company_id);

// Whether `body` would write a key that needs an administrator: an endpoint, credential,
// `company_iban` or `sepa_creditor_id` key given as a string, except a blank one of the keys that keep their stored
// value.
bool branding_write_needs_admin(const nlohmann::json& body);

// Writes the body's members that are JSON strings (anything else is ignored, a body that is
// no object writes nothing): `company_name` trimmed when not blank (an unknown company is
// not created), then each branding key in its order, as received. The five sealed keys
// keep their stored value when given blank; `vrel_api_token` and `ledger_api_token` store a
// blank as "" so it reads as not set; a non-blank credential is stored sealed. One write
// transaction: a failure writes nothing. Throws ApiError::storage, ApiError::internal.
void save_branding(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                   const nlohmann::json& body);

// The two company files and what differs between them.
struct BrandingAsset {
  std::string_view name;                      // the company_assets name
  std::vector<std::string_view> media_types;  // compared exactly
  std::string_view type_key;
  std::string_view empty_key;
};
extern const BrandingAsset kLogoAsset;
extern const BrandingAsset kTermsAsset;

// The stored file; none when the company has none. Throws ApiError::storage.
std::optional<storage::CompanyAsset> get_branding_asset(const storage::Pool& pool, const std::string& company_id,
                                                        const BrandingAsset& asset);
// Stores `data` as the company's file, replacing one it had. `content_type` is the request's
// header as received (none when absent): the part before any ";", trimmed, must be one of the
// asset's types exactly (else its type key), then the data must not be empty (else its empty
// key). Nothing is stored on a refusal. Throws ApiError::storage.
void put_branding_asset(const storage::Pool& pool, const std::string& company_id, const BrandingAsset& asset,
                        const std::optional<std::string>& content_type, const std::string& data);
// Removes the file; removing none is no error. Throws ApiError::storage.
void delete_branding_asset(const storage::Pool& pool, const std::string& company_id, const BrandingAsset& asset);

}  // namespace kestrune::service
