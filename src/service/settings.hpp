// One-off reads of a company's settings, each in a read transaction of its own, with the
// company-to-"default" fallback of storage/settings_store.hpp.
#pragma once

#include <string>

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

}  // namespace kestrune::service
