/*
 * Reads and writes setting rows through the caller's transaction. Both lookups follow the same
 * path, own row, then company "default", then the fallback, and differ in whether a failed query
 * is swallowed or passed on. Credentials are layered on top: they are sealed before the ordinary
 * write and revealed after the checked read.
 */
#include "storage/settings_store.hpp"

#include <optional>

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kSelectSetting = "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2";

// The row's value, empty when there is none; throws on failure.
std::optional<std::string> own_row(Tx& tx, const std::string& company_id, const std::string& key) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto q = tx.statement(kSelectSetting);
    q.bind(1, company_id);
    q.bind(2, key);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

// Turns a failure into "no row", so get_setting moves on to the next source.
std::optional<std::string> row_or_nothing(Tx& tx, const std::string& company_id, const std::string& key) {
  try {
    return own_row(tx, company_id, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `description` is not set, and a row first created this way does not get the seeded one later,
// because seeding skips existing rows.
constexpr const char* kUpsertSetting =
    "INSERT INTO settings (company_id, key, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value";

}  // namespace

// A stored empty text counts as found: a company whose own row is "" gets "", not the value of
// "default" or the fallback.
std::string get_setting(Tx& tx, const std::string& company_id, const std::string& key, const std::string& fallback) {
  if (auto v = row_or_nothing(tx, company_id, key)) return *v;
  if (company_id != "default") {
    if (auto v = row_or_nothing(tx, "default", key)) return *v;
  }
  return fallback;
}

std::string get_setting_checked(Tx& tx, const std::string& company_id, const std::string& key,
                                const std::string& fallback) {
  if (auto v = own_row(tx, company_id, key)) return *v;
  if (company_id != "default") {
    if (auto v = own_row(tx, "default", key)) return *v;
  }
  return fallback;
}

// Writing the value a row already holds still counts as one changed row.
int set_setting(Tx& tx, const std::string& company_id, const std::string& key, const std::string& value) {
  return with_storage_errors([&] {
    auto q = tx.statement(kUpsertSetting);
    q.bind(1, company_id);
    q.bind(2, key);
    q.bind(3, value);
    return q.exec();
  });
}

// OR IGNORE also skips a row that breaks a NOT NULL or CHECK constraint, without an error.
constexpr const char* kInsertIfMissing =
    "INSERT OR IGNORE INTO settings (company_id, key, value, description) VALUES (?1, ?2, ?3, ?4)";

void insert_setting_if_missing(Tx& tx, const std::string& company_id, const std::string& key, const std::string& value,
                               const std::string& description) {
  with_storage_errors([&] {
    auto q = tx.statement(kInsertIfMissing);
    q.bind(1, company_id);
    q.bind(2, key);
    q.bind(3, value);
    q.bind(4, description);
    q.exec();
  });
}

std::string get_credential_setting(Tx& tx, const core::SecretKey& key, const std::string& company_id,
                                   const std::string& name) {
  return core::reveal_secret(get_setting_checked(tx, company_id, name, ""), key);
}

// Trimming serves only the blank test: "  " becomes "", while " abc " is sealed with its spaces.
std::string sealed_setting_value(const core::SecretKey& key, const std::string& value) {
  if (core::trim_white_space(value).empty()) return "";
  return core::seal_secret(value, key);
}

// Sealing happens before the query, so a failure there writes nothing. A blank value stores an
// empty row rather than deleting it, which stops the lookup from reaching the credential of
// "default".
int set_credential_setting(Tx& tx, const core::SecretKey& key, const std::string& company_id, const std::string& name,
                           const std::string& value) {
  return set_setting(tx, company_id, name, sealed_setting_value(key, value));
}

}  // namespace kestrune::storage
