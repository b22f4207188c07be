/*
 * Reads, writes and deletes one company's stored file by company and name, each with a single SQL
 * statement on the connection of the caller's transaction. Nothing commits here, so a write lasts
 * only if that transaction does. The two writers hand back SQLite's count of changed rows.
 */
#include "storage/company_assets.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kSelectAsset = "SELECT mime, data FROM company_assets WHERE company_id = ?1 AND name = ?2";
// One statement covers both cases, so no lookup has to come first; `excluded` is the row the
// insert would have added. The count is 1 for a new asset and for a replaced one.
constexpr const char* kUpsertAsset =
    "INSERT INTO company_assets (company_id, name, mime, data, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now')) "
    "ON CONFLICT(company_id, name) DO UPDATE SET mime = excluded.mime, data = excluded.data, "
    "updated_at = datetime('now')";
constexpr const char* kDeleteAsset = "DELETE FROM company_assets WHERE company_id = ?1 AND name = ?2";

}  // namespace

std::optional<CompanyAsset> get_company_asset(Tx& tx, const std::string& company_id, const std::string& name) {
  return with_storage_errors([&]() -> std::optional<CompanyAsset> {
    SQLite::Statement q(tx.db(), kSelectAsset);
    q.bind(1, company_id);
    q.bind(2, name);
    if (!q.executeStep()) return std::nullopt;
    CompanyAsset asset;
    asset.mime = q.getColumn(0).getString();
    auto data = q.getColumn(1);
    const auto* bytes = static_cast<const char*>(data.getBlob());
    // SQLite gives a null pointer for a zero-length blob, so an empty file is returned with empty
    // data, not as missing. The explicit length keeps zero bytes inside the content.
    if (bytes != nullptr) asset.data.assign(bytes, static_cast<std::size_t>(data.getBytes()));
    return asset;
  });
}

int put_company_asset(Tx& tx, const std::string& company_id, const std::string& name, const std::string& mime,
                      const std::string& data) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kUpsertAsset);
    q.bind(1, company_id);
    q.bind(2, name);
    q.bind(3, mime);
    // data() is never null, so an empty content is an empty blob, not NULL.
    q.bind(4, static_cast<const void*>(data.data()), static_cast<int>(data.size()));
    return q.exec();
  });
}

int delete_company_asset(Tx& tx, const std::string& company_id, const std::string& name) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kDeleteAsset);
    q.bind(1, company_id);
    q.bind(2, name);
    return q.exec();
  });
}

}  // namespace kestrune::storage
