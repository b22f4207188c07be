/*
 * Maps ids of outside systems to internal ids and looks them up in either direction within one
 * company and entity type. The insert doubles as a claim: the database decides who was first, and
 * the changed-row count tells the caller, so no lookup is needed beforehand. A caller that lost
 * then finds the winner's record through find_entity_by_external_ref.
 */
#include "storage/external_refs.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

// IGNORE turns a clash with an existing unique key into zero inserted rows instead of an error.
constexpr const char* kInsert =
    "INSERT OR IGNORE INTO external_refs (company_id, entity_type, external_ref, entity_id, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

bool insert_external_ref(Tx& tx, const std::string& company_id, const std::string& entity_type,
                         const std::string& external_ref, const std::string& entity_id, const std::string& created_at) {
  return with_storage_errors([&] {
    auto st = tx.statement(kInsert);
    st.bind(1, company_id);
    st.bind(2, entity_type);
    st.bind(3, external_ref);
    st.bind(4, entity_id);
    st.bind(5, created_at);
    // The first claim changes one row and gives true; a repeat changes none and gives false, even
    // if it names another entity.
    return st.exec() == 1;
  });
}

constexpr const char* kFindEntity =
    "SELECT entity_id FROM external_refs WHERE company_id = ?1 AND entity_type = ?2 AND external_ref = ?3";

// Searches by the same three values that the claim is made on, so after a lost claim it yields the
// record mapped first.
std::optional<std::string> find_entity_by_external_ref(Tx& tx, const std::string& company_id,
                                                       const std::string& entity_type,
                                                       const std::string& external_ref) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto st = tx.statement(kFindEntity);
    st.bind(1, company_id);
    st.bind(2, entity_type);
    st.bind(3, external_ref);
    if (!st.executeStep()) return std::nullopt;
    return row::text(st, "entity_id");
  });
}

constexpr const char* kFindRef =
    "SELECT external_ref FROM external_refs WHERE company_id = ?1 AND entity_type = ?2 AND entity_id = ?3 "
    "LIMIT 1";

std::optional<std::string> find_external_ref(Tx& tx, const std::string& company_id, const std::string& entity_type,
                                             const std::string& entity_id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto st = tx.statement(kFindRef);
    st.bind(1, company_id);
    st.bind(2, entity_type);
    st.bind(3, entity_id);
    if (!st.executeStep()) return std::nullopt;
    return row::text(st, "external_ref");
  });
}

}  // namespace kestrune::storage
