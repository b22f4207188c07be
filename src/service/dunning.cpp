#include "service/dunning.hpp"

#include "storage/dunning_store.hpp"

namespace kestrune::service {

std::vector<domain::DunningLevel> load_dunning_levels(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_dunning_levels(tx, company_id);
}

}  // namespace kestrune::service
