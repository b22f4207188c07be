/*
 * Keeps the `companies` rows: each function runs one SQL statement on the connection of the
 * caller's transaction and copies what it reads into strings before the statement ends. The two
 * listings leave out "system", while the lookup and the rename by id do not.
 */
#include "storage/company_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// A taken id turns the insert into a no-op that counts 0 rows instead of an error; create_company
// takes that 0 as the cue to draw another id.
constexpr const char* kEnsureCompany = "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)";
constexpr const char* kListCompanies = "SELECT id, name FROM companies WHERE id <> 'system' ORDER BY name";
constexpr const char* kCompanyName = "SELECT name FROM companies WHERE id = ?1";
constexpr const char* kListCompanyIds = "SELECT id FROM companies WHERE id <> 'system'";

}  // namespace

int ensure_company(Tx& tx, const std::string& id, const std::string& name) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kEnsureCompany);
    q.bind(1, id);
    q.bind(2, name);
    return q.exec();
  });
}

std::vector<Company> list_companies(Tx& tx) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kListCompanies);
    std::vector<Company> out;
    while (q.executeStep()) {
      out.push_back({q.getColumn("id").getString(), q.getColumn("name").getString()});
    }
    return out;
  });
}

std::optional<std::string> get_company_name(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    SQLite::Statement q(tx.db(), kCompanyName);
    q.bind(1, company_id);
    // No row gives nullopt and a row with an empty name gives an empty string, so callers can tell
    // them apart.
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

std::vector<std::string> list_company_ids(Tx& tx) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kListCompanyIds);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn("id").getString());
    return out;
  });
}

constexpr const char* kRenameCompany = "UPDATE companies SET name = ?2 WHERE id = ?1";

// SQLite counts the rows matched, not the values altered: giving a company the name it already has
// still returns 1.
int set_company_name(Tx& tx, const std::string& company_id, const std::string& name) {
  return with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kRenameCompany);
    q.bind(1, company_id);
    q.bind(2, name);
    return q.exec();
  });
}

}  // namespace kestrune::storage
