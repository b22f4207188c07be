/*
 * Lists companies in read transactions and creates one in a write transaction, after its name has
 * been checked.
 */
#include "service/companies.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "storage/company_creation.hpp"

namespace kestrune::service::companies {

std::vector<Company> list(const storage::Pool& pool) {
  auto tx = pool.read();
  return storage::list_companies(tx);
}

std::vector<std::string> list_ids(const storage::Pool& pool) {
  auto tx = pool.read();
  return storage::list_company_ids(tx);
}

Company create(const storage::Pool& pool, const std::string& name) {
  // One trimmed text serves the check, the stored row and the answer: " Shop " is stored and
  // returned as "Shop", "   " is refused.
  const std::string trimmed(core::trim_white_space(name));
  if (trimmed.empty()) throw core::ApiError::validation("error.company.name_required");
  auto tx = pool.write();
  std::string id = storage::create_company(tx, trimmed);
  tx.commit();
  return {std::move(id), trimmed};
}

}  // namespace kestrune::service::companies
