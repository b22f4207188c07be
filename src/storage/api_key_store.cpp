/*
 * Writes API keys to `api_keys` and reads them back in two shapes: listing rows without the hash,
 * and the credential that a caller checks a presented key against. The functions work inside the
 * caller's transaction and leave the commit to it. Listing and revoking are bound to a company,
 * while the lookup and the use stamp go by key id, so the lookup's result is what tells the caller
 * which company the key belongs to.
 */
#include "storage/api_key_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// The braces fill ApiKeyInfo by position, so this order must follow its members; the columns are
// found by name.
ApiKeyInfo api_key_info_from_row(const SQLite::Statement& row) {
  return {row::text(row, "id"),
          row::text(row, "name"),
          row::text(row, "prefix"),
          row::text(row, "created_at"),
          row::optional_text(row, "last_used_at"),
          row::flag(row, "revoked")};
}

constexpr const char* kListApiKeys =
    "SELECT id, name, prefix, created_at, last_used_at, revoked FROM api_keys "
    "WHERE company_id = ?1 ORDER BY created_at DESC";
// `revoked` and `last_used_at` are not named here, so a new row takes the table's defaults for
// them.
constexpr const char* kInsertApiKey =
    "INSERT INTO api_keys (id, company_id, name, hash, prefix, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kRevokeApiKey = "UPDATE api_keys SET revoked = 1 WHERE company_id = ?1 AND id = ?2";

}  // namespace

std::vector<ApiKeyInfo> list_api_keys(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kListApiKeys);
    q.bind(1, company_id);
    std::vector<ApiKeyInfo> out;
    while (q.executeStep()) out.push_back(api_key_info_from_row(q));
    return out;
  });
}

void insert_api_key(Tx& tx, const NewApiKey& key) {
  with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kInsertApiKey);
    q.bind(1, key.id);
    q.bind(2, key.company_id);
    q.bind(3, key.name);
    q.bind(4, key.hash);
    q.bind(5, key.prefix);
    q.bind(6, key.created_at);
    q.exec();
  });
}

bool revoke_api_key(Tx& tx, const std::string& company_id, const std::string& key_id) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kRevokeApiKey);
    q.bind(1, company_id);
    q.bind(2, key_id);
    // SQLite counts matched rows even when the value stays the same, so revoking twice gives true
    // both times.
    return q.exec() > 0;
  });
}

constexpr const char* kFindApiKeyById = "SELECT company_id, hash, revoked FROM api_keys WHERE id = ?1";

std::optional<ApiKeyCredential> find_api_key_by_id(Tx& tx, const std::string& key_id) {
  return with_storage_errors([&]() -> std::optional<ApiKeyCredential> {
    auto q = tx.statement(kFindApiKeyById);
    q.bind(1, key_id);
    if (!q.executeStep()) return std::nullopt;
    // A revoked key is returned too, with its flag set; refusing it is left to the caller.
    return ApiKeyCredential{row::text(q, "company_id"), row::text(q, "hash"), row::flag(q, "revoked")};
  });
}

constexpr const char* kTouchApiKey = "UPDATE api_keys SET last_used_at = ?2 WHERE id = ?1";

void record_api_key_use(Tx& tx, const std::string& key_id, const std::string& used_at) {
  with_storage_errors([&] {
    auto q = tx.statement(kTouchApiKey);
    q.bind(1, key_id);
    q.bind(2, used_at);
    // An unknown id updates no row and raises no error.
    q.exec();
  });
}

}  // namespace kestrune::storage
