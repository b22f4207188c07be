#include "served_db.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "api/build_router.hpp"
#include "core/secrets.hpp"
#include "service/database_setup.hpp"

namespace kestrune::bench {

namespace {

std::filesystem::path fresh_dir(const std::string& name) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrune-" + name + "-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

ServedDb::ServedDb(const std::string& name, bool single_user)
    : dir_(fresh_dir(name)), pool_(storage::Pool::open("sqlite:" + (dir_ / "kestrune.db").string())) {
  service::prepare_database(pool_);
  auto key = std::make_shared<core::SecretKey>();
  key->fill(7);
  state_ = std::make_shared<const api::AppState>(api::start_state(pool_, key, single_user));
  server_ = std::make_unique<api::HttpServer>(state_, api::build_router(), api::StaticFiles(dir_ / "static"));
  port_ = server_->bind("127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("bench server could not bind");
  thread_ = std::thread([this] { server_->serve(); });
  while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServedDb::~ServedDb() {
  server_->stop();
  thread_.join();
  server_.reset();
  state_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kestrune::bench
