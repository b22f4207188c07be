#include "storage/company_creation.hpp"

#include "core/ids.hpp"
#include "storage/company_store.hpp"
#include "storage/seeds.hpp"

namespace kestrune::storage {

namespace {

constexpr int kMaxDraws = 64;

}  // namespace

std::string draw_company_id() { return "adm-" + core::new_id().substr(0, 8); }

std::string create_company(Tx& tx, const std::string& name, const std::function<std::string()>& draw) {
  std::string id;
  // The write lock is held from the first draw, so a free id stays free until commit.
  // Among 2^32 ids a run of taken ones this long means the drawing is broken.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxDraws) throw core::ApiError::internal("no free company id");
    id = draw();
    if (ensure_company(tx, id, name) == 1) break;
  }
  seed_dunning_defaults(tx, id);
  return id;
}

}  // namespace kestrune::storage
