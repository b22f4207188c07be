// The customers (relations) of every company, in `relations`. The store checks nothing about
// a relation's content; validation and the choice between a given and a drawn id are the
// callers'. Every operation throws ApiError::storage on a database failure; a missing
// relation is never an error.
//
// Drawn ids are the company's counter "relation" padded with zeros to at least six digits
// (000001, 000042, 1000000).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/relation.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

std::optional<domain::Relation> get_relation(Tx& tx, const std::string& company_id, const std::string& id);
// The company's relations ordered by name (byte order); with a search (trimmed), those whose
// name or tax_ident contains it as a LIKE pattern (ASCII letters match in any case; "%" and
// "_" keep their LIKE meaning). An absent or blank search lists all.
std::vector<domain::Relation> list_relations(Tx& tx, const std::string& company_id,
                                             const std::optional<std::string>& search);
// The same relations in the same order, each handed to `visit` as it is read.
void for_each_relation(Tx& tx, const std::string& company_id, const std::optional<std::string>& search,
                       const std::function<void(domain::Relation&)>& visit);
// Fails when the company already has the id.
void insert_relation(Tx& tx, const domain::Relation& relation);
// Overwrites every column but the key; a missing relation changes nothing.
void update_relation(Tx& tx, const domain::Relation& relation);
// Rows that name the relation (documents, templates) stay as they are.
void delete_relation(Tx& tx, const std::string& company_id, const std::string& id);
bool relation_exists(Tx& tx, const std::string& company_id, const std::string& id);

// Draws the next free relation id inside the caller's write transaction: values whose id is
// already taken (a relation stored under a given id) are skipped, so inserting the answer in
// the same transaction cannot clash. The counter advances only if the transaction commits.
std::string next_relation_id(Tx& tx, const std::string& company_id);

}  // namespace kestrune::storage
