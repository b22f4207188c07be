/*
 * Brings a database to the state the server starts from and works out where its key file lies. The
 * migrations run first, since the later steps write to the database they prepare; each of those
 * steps commits by itself, so a failure leaves the earlier ones stored.
 */
#include "service/database_setup.hpp"

#include "core/api_error.hpp"
#include "core/system_text.hpp"
#include "storage/company_store.hpp"
#include "storage/database_url.hpp"
#include "storage/migrations.hpp"
#include "storage/seeds.hpp"

namespace kestrune::service {

namespace {

std::string cause_of(const std::exception& e) {
  if (const auto* api = dynamic_cast<const core::ApiError*>(&e)) return api->text();
  return e.what();
}

// The commit is inside the try as well, so a commit that fails is reported under the same
// `failure` text as a failing body.
template <class F>
void step(const storage::Pool& pool, const char* failure, F&& body) {
  try {
    auto tx = pool.write();
    body(tx);
    tx.commit();
  } catch (const std::exception& e) {
    throw SetupError(failure, cause_of(e));
  }
}

}  // namespace

void prepare_database(const storage::Pool& pool) {
  try {
    storage::run_migrations(pool);
  } catch (const storage::MigrationError&) {
    // Passed on unchanged; the handler below would otherwise wrap it as a SetupError.
    throw;
  } catch (const std::exception& e) {
    throw SetupError("migratie mislukt", cause_of(e));
  }
  step(pool, "kon default-administratie niet aanmaken",
       [](storage::Tx& tx) { storage::ensure_company(tx, "default", "Mijn bedrijf"); });
  step(pool, "kon system-company niet aanmaken",
       [](storage::Tx& tx) { storage::ensure_company(tx, "system", "system"); });
  step(pool, "seed_settings mislukt", [](storage::Tx& tx) { storage::seed_settings(tx); });
  step(pool, "seed_dunning_defaults mislukt", [](storage::Tx& tx) { storage::seed_dunning_defaults(tx, "default"); });
}

std::filesystem::path key_file_path(const std::string& database_url) {
  std::filesystem::path file = core::path_from_utf8(storage::database_file_path(database_url));
  // "data/app.db" gives "data/secret.key"; a bare "app.db" has no parent and gives "./secret.key".
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  return dir / "secret.key";
}

}  // namespace kestrune::service
