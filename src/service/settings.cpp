#include "service/settings.hpp"

#include "storage/settings_store.hpp"

namespace kestrune::service {

std::string read_setting(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                         const std::string& fallback) noexcept {
  try {
    auto tx = pool.read();
    return storage::get_setting(tx, company_id, key, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string read_setting_checked(const storage::Pool& pool, const std::string& company_id, const std::string& key,
                                 const std::string& fallback) {
  auto tx = pool.read();
  return storage::get_setting_checked(tx, company_id, key, fallback);
}

}  // namespace kestrune::service
