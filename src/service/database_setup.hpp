// What a database goes through before the server (or a test server) takes requests: the
// migrations, the companies "default" and "system", the seeded settings of "default" and its
// default dunning levels. Every step can be repeated and changes nothing already there.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// A migration that failed: what() is "migratie mislukt: " and the cause.
using storage::MigrationError;

// A step that failed: `step` is the text start-up prints before the cause.
class SetupError : public std::runtime_error {
 public:
  SetupError(std::string step, const std::string& cause) : std::runtime_error(cause), step_(std::move(step)) {}
  const std::string& step() const noexcept { return step_; }

 private:
  std::string step_;
};

// Runs the steps in order, each in a write transaction of its own. Throws MigrationError when a migration fails,
// SetupError for any other step.
void prepare_database(const storage::Pool& pool);

// "secret.key" in the directory of the database file; the working directory when the URL
// names no file or the file has no directory.
std::filesystem::path key_file_path(const std::string& database_url);

}  // namespace kestrune::service
