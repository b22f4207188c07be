/*
 * Reads single settings, credentials and company assets for callers that hold no transaction. Each
 * call opens its own short read transaction, so two calls in a row may see different states.
 */
#include "service/settings.hpp"

#include "storage/settings_store.hpp"

namespace kestrune::service {

// For callers that can live with the fallback: a failed read looks the same as a missing setting.
// Use `read_setting_checked` where a storage failure must reach the caller.
std::string read_setting(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                         const std::string& fallback) noexcept {
  try {
    auto tx = pool.read();
    return storage::get_setting(tx, company_id, key, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string read_setting_checked(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                                 const std::string& fallback) {
  auto tx = pool.read();
  return storage::get_setting_checked(tx, company_id, key, fallback);
}

std::string read_credential_setting(const storage::Pool& pool, const core::SecretKey& key,
                                    const std::string& company_id, const std::string& name) {
  // Nothing is caught here, so a failure to read the credential reaches the caller.
  auto tx = pool.read();
  return storage::get_credential_setting(tx, key, company_id, name);
}

std::optional<storage::CompanyAsset> read_company_asset(const storage::Pool& pool, const std::string& company_id,
                                                        const std::string& name) {
  auto tx = pool.read();
  return storage::get_company_asset(tx, company_id, name);
}

}  // namespace kestrune::service
