#include "storage/company_creation.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/ids.hpp"
#include "storage/seeds.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kInsertCompany = "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)";
constexpr int kMaxDraws = 64;

}  // namespace

std::string draw_company_id() { return "adm-" + core::new_id().substr(0, 8); }

std::string create_company(const Pool& pool, const std::string& name,
                           const std::function<std::string()>& draw) {
  return with_storage_errors([&] {
    auto tx = pool.write();
    std::string id;
    // The write lock is held from the first draw, so a free id stays free until commit.
    // Among 2^32 ids a run of taken ones this long means the drawing is broken.
    for (int attempt = 0;; ++attempt) {
      if (attempt == kMaxDraws) throw core::ApiError::internal("no free company id");
      id = draw();
      SQLite::Statement q(tx.db(), kInsertCompany);
      q.bind(1, id);
      q.bind(2, name);
      if (q.exec() == 1) break;
    }
    seed_dunning_defaults(tx, id);
    tx.commit();
    return id;
  });
}

}  // namespace kestrune::storage
