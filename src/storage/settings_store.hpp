// Per-company settings: text values keyed by (company, key) in `settings`. A lookup takes the
// company's own row, else (for any other company) the row of company "default", else the
// caller's default. Values are stored and returned byte for byte; nothing is cached.
#pragma once

#include <string>

#include "core/secrets.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// Never fails: a failed query counts as a missing row, silently.
std::string get_setting(Tx& tx, const std::string& company_id, const std::string& key, const std::string& fallback);

// The same fallback for missing rows, but a failed query throws ApiError::storage instead of
// falling back: for the endpoints and credentials of outbound calls, which must not quietly
// go to company "default"'s peer.
std::string get_setting_checked(Tx& tx, const std::string& company_id, const std::string& key,
                                const std::string& fallback);

// Insert-or-update of one row; an existing row keeps its description. Returns the rows
// changed. Throws ApiError::storage.
int set_setting(Tx& tx, const std::string& company_id, const std::string& key, const std::string& value);

// Inserts the row with its description unless (company, key) has one; an existing row keeps
// its value. Throws ApiError::storage.
void insert_setting_if_missing(Tx& tx, const std::string& company_id, const std::string& key, const std::string& value,
                               const std::string& description);

// A credential setting (see settings_catalogue.hpp) in clear: the stored value revealed
// under `key` ("" when a sealed value cannot be opened), "" when no row holds it. Like
// get_setting_checked, a failed query throws ApiError::storage.
std::string get_credential_setting(Tx& tx, const core::SecretKey& key, const std::string& company_id,
                                   const std::string& name);

// What a credential is stored as: sealed under `key`, or the empty text for a blank value, so
// that it reads as not set. Throws ApiError::internal when sealing fails.
std::string sealed_setting_value(const core::SecretKey& key, const std::string& value);

// set_setting of sealed_setting_value. Throws ApiError::storage or ApiError::internal.
int set_credential_setting(Tx& tx, const core::SecretKey& key, const std::string& company_id, const std::string& name,
                           const std::string& value);

}  // namespace kestrune::storage
