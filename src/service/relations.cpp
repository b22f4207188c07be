/*
 * Relations are checked, stored and read here, with storage calls wrapped in transactions opened
 * from the pool. Reads open a read transaction. Writes open a write transaction and commit as
 * their last step, so an error thrown earlier leaves nothing committed. Creation and update share
 * one name rule, and the creating overload that takes a transaction leaves the commit to its
 * caller. Listing names also runs in the caller's transaction.
 */
#include "service/relations.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service {

void validate_relation(const domain::Relation& relation) {
  if (core::trim_white_space(relation.name).empty()) throw core::ApiError::validation("error.relation.name_required");
}

namespace relations {

std::optional<domain::Relation> get(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.read();
  return storage::get_relation(tx, company_id, id);
}

std::vector<domain::Relation> list(const storage::Pool& pool, const std::string& company_id,
                                   const std::optional<std::string>& search) {
  auto tx = pool.read();
  return storage::list_relations(tx, company_id, search);
}

// A listing that breaks off halfway also drops the names collected so far, so the caller gets the
// complete set or an empty one.
domain::RelationNames names_or_none(storage::Tx& tx, const std::string& company_id) {
  domain::RelationNames names;
  try {
    storage::for_each_relation(tx, company_id, std::nullopt, [&](domain::Relation& relation) {
      names.emplace(std::move(relation.id), std::move(relation.name));
    });
  } catch (const core::ApiError&) {
    return {};
  }
  return names;
}

void visit(const storage::Pool& pool, const std::string& company_id, const std::optional<std::string>& search,
           const std::function<void(domain::Relation&)>& visit) {
  auto tx = pool.read();
  storage::for_each_relation(tx, company_id, search, visit);
}

std::string create(const storage::Pool& pool, const domain::Relation& relation) {
  auto tx = pool.write();
  // Picks the overload below, which validates, settles the id and inserts; an exception from it
  // skips the commit.
  std::string id = create(tx, relation);
  tx.commit();
  return id;
}

std::string create(storage::Tx& tx, const domain::Relation& relation) {
  validate_relation(relation);
  domain::Relation stored = relation;
  // In one write transaction a given id cannot be taken between the check and the insert,
  // and a drawn id is skipped past any id stored under a given one.
  if (core::trim_white_space(stored.id).empty()) {
    stored.id = storage::next_relation_id(tx, stored.company_id);
  } else if (storage::relation_exists(tx, stored.company_id, stored.id)) {
    throw core::ApiError::already_exists("Relation", stored.id);
  }
  storage::insert_relation(tx, stored);
  // Returned from the copy, because a relation sent with a blank id learns its drawn id only here.
  return stored.id;
}

void update(const storage::Pool& pool, const domain::Relation& relation) {
  // Checked before the write transaction opens, so a blank name is refused without taking the
  // write lock.
  validate_relation(relation);
  auto tx = pool.write();
  // Check and overwrite share one write transaction, so the relation cannot disappear between
  // them.
  if (!storage::relation_exists(tx, relation.company_id, relation.id)) {
    throw core::ApiError::not_found("Relation", relation.id);
  }
  storage::update_relation(tx, relation);
  tx.commit();
}

void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  storage::delete_relation(tx, company_id, id);
  tx.commit();
}

}  // namespace relations

}  // namespace kestrune::service
