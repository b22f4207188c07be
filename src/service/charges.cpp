/*
 * Lists, saves and removes charges, each call in one transaction of its own that a change has to
 * commit.
 */
#include "service/charges.hpp"

#include "domain/charges.hpp"
#include "storage/charge_store.hpp"

namespace kestrune::service::charges {

std::vector<domain::Charge> list(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_charges(tx, company_id);
}

std::string save(const storage::Pool& pool, const domain::Charge& charge) {
  // A refused charge throws here, before the write lock is taken. The answered id comes from
  // upsert_charge, since a blank one is drawn there.
  domain::validate_charge(charge);
  auto tx = pool.write();
  std::string id = storage::upsert_charge(tx, charge);
  tx.commit();
  return id;
}

void remove(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  storage::delete_charge(tx, company_id, id);
  tx.commit();
}

}  // namespace kestrune::service::charges
