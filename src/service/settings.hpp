// One-off reads of a company's settings and files, each in a read transaction of its own;
// settings with the company-to-"default" fallback of storage/settings_store.hpp.
#pragma once

#include <optional>
#include <string>

#include "core/secrets.hpp"
#include "storage/company_assets.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The setting's value, else company "default"'s, else `fallback`. Never fails: a failed read
// gives `fallback`.
std::string read_setting(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                         const std::string& fallback) noexcept;

// The same, but a failed read throws ApiError::storage: for the endpoints and credentials of
// outbound calls, which must not quietly go to company "default"'s peer.
std::string read_setting_checked(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                                 const std::string& fallback);

// A credential setting in clear (storage::get_credential_setting). Throws ApiError::storage when
// it cannot be read.
std::string read_credential_setting(const storage::Pool& pool, const core::SecretKey& key,
                                    const std::string& company_id, const std::string& name);

// The company's own file of that name (no fallback), or empty. Throws ApiError::storage.
std::optional<storage::CompanyAsset> read_company_asset(const storage::Pool& pool, const std::string& company_id,
                                                        const std::string& name);

}  // namespace kestrune::service
