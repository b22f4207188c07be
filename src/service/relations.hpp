// The rules every way of making or changing a relation shares: REST handlers, shop and till
// intake, connectors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/relation.hpp"
#include "domain/reports.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Refuses a name that is blank after trimming Unicode white space with Validation
// "error.relation.name_required". The name itself is stored untrimmed.
void validate_relation(const domain::Relation& relation);

namespace relations {

// Empty when the company has no relation with that id. Throws ApiError::storage.
std::optional<domain::Relation> get(const storage::Pool& pool, const std::string& company_id, const std::string& id);
// The company's relations by name, filtered by the trimmed search on name and tax_ident.
std::vector<domain::Relation> list(const storage::Pool& pool, const std::string& company_id,
                                   const std::optional<std::string>& search);
// The same relations handed to `visit` one at a time, inside one read transaction.
void visit(const storage::Pool& pool, const std::string& company_id, const std::optional<std::string>& search,
           const std::function<void(domain::Relation&)>& visit);
// Every relation's name by its id, read one relation at a time. A report or an archive shows
// relation ids where names are missing, so a failed listing answers no names rather than fail.
domain::RelationNames names_or_none(storage::Tx& tx, const std::string& company_id);
// Stores a copy under its own company_id and answers the id: a given id (not blank) is kept as
// supplied and refused with AlreadyExists ("Relation") when the company has it; a blank one is
// replaced by the next free counter id. Check and insert are one transaction.
std::string create(const storage::Pool& pool, const domain::Relation& relation);
// The same inside the caller's write transaction (a relation made together with other rows).
std::string create(storage::Tx& tx, const domain::Relation& relation);
// Overwrites every field of the stored relation; NotFound ("Relation") when the company has
// none with that id.
void update(const storage::Pool& pool, const domain::Relation& relation);

// Removes the relation; a missing one changes nothing. Documents and templates that name it
// keep their rows.
void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id);

}  // namespace relations

}  // namespace kestrune::service
