#include "storage/settings_store.hpp"

#include <optional>

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kSelectSetting = "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2";

// The row's value, empty when there is none; throws on failure.
std::optional<std::string> own_row(const Pool& pool, const std::string& company_id,
                                   const std::string& key) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kSelectSetting);
    q.bind(1, company_id);
    q.bind(2, key);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

std::optional<std::string> row_or_nothing(const Pool& pool, const std::string& company_id,
                                          const std::string& key) {
  try {
    return own_row(pool, company_id, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr const char* kUpsertSetting =
    "INSERT INTO settings (company_id, key, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value";

}  // namespace

std::string get_setting(const Pool& pool, const std::string& company_id, const std::string& key,
                        const std::string& fallback) {
  if (auto v = row_or_nothing(pool, company_id, key)) return *v;
  if (company_id != "default") {
    if (auto v = row_or_nothing(pool, "default", key)) return *v;
  }
  return fallback;
}

std::string get_setting_checked(const Pool& pool, const std::string& company_id,
                                const std::string& key, const std::string& fallback) {
  if (auto v = own_row(pool, company_id, key)) return *v;
  if (company_id != "default") {
    if (auto v = own_row(pool, "default", key)) return *v;
  }
  return fallback;
}

int set_setting(const Pool& pool, const std::string& company_id, const std::string& key,
                const std::string& value) {
  return with_storage_errors([&] {
    auto lease = pool.acquire();
    SQLite::Statement q(lease.db(), kUpsertSetting);
    q.bind(1, company_id);
    q.bind(2, key);
    q.bind(3, value);
    return q.exec();
  });
}

std::string get_credential_setting(const Pool& pool, const core::SecretKey& key,
                                   const std::string& company_id, const std::string& name) {
  return core::reveal_secret(get_setting_checked(pool, company_id, name, ""), key);
}

std::string sealed_setting_value(const core::SecretKey& key, const std::string& value) {
  if (core::trim_white_space(value).empty()) return "";
  return core::seal_secret(value, key);
}

int set_credential_setting(const Pool& pool, const core::SecretKey& key, const std::string& company_id,
                           const std::string& name, const std::string& value) {
  return set_setting(pool, company_id, name, sealed_setting_value(key, value));
}

}  // namespace kestrune::storage
