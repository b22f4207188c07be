// Process entry: opens and migrates the database, then (once the frame lands) serves HTTP.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "core/api_error.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace {

// A stop: the step's text, ": " and the cause on the error output, then a non-zero exit.
int stop(const char* text, const std::exception& e) {
  const auto* api = dynamic_cast<const kestrune::core::ApiError*>(&e);
  std::cerr << text << ": " << (api ? api->text() : std::string(e.what())) << std::endl;
  return 1;
}

}  // namespace

int main() {
  const char* env = std::getenv("DATABASE_URL");
  const std::string url = env ? env : "sqlite:./data/kestrune.db";
  std::optional<kestrune::storage::Pool> pool;
  try {
    pool.emplace(kestrune::storage::Pool::open(url));
  } catch (const std::exception& e) {
    return stop("kon database niet openen", e);
  }
  try {
    kestrune::storage::run_migrations(*pool);
  } catch (const std::exception& e) {
    // The error's text already begins with "migratie mislukt".
    std::cerr << e.what() << std::endl;
    return 1;
  }
  const auto path = kestrune::storage::database_file_path(url);
  std::cout << "database gereed: " << (path.empty() ? ":memory:" : path) << std::endl;
  return 0;
}
