/*
 * Gives a benchmark its own database file and a running server over it, and makes the sample rows
 * and sizes that benchmarks share. Construction goes from directory to pool, application state,
 * bound port and serving thread, and each step uses the ones before it. Destruction stops the
 * server first and removes the directory last.
 */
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
    : dir_(fresh_dir(name)), pool_(storage::Pool::open("sqlite:" + file())) {
  service::prepare_database(pool_);
  auto key = std::make_shared<core::SecretKey>();
  key->fill(7);
  state_ = std::make_shared<const api::AppState>(api::start_state(pool_, key, single_user));
  server_ = std::make_unique<api::HttpServer>(state_, api::build_router(), api::StaticFiles(dir_ / "static"));
  port_ = server_->bind("127.0.0.1", 0);
  // This has to be checked before the thread starts: a throwing constructor runs no destructor,
  // and destroying a std::thread that is still joinable ends the program.
  if (port_ <= 0) throw std::runtime_error("bench server could not bind");
  thread_ = std::thread([this] { server_->serve(); });
  while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServedDb::~ServedDb() {
  // serve() runs on thread_ through server_, so it must be told to stop before the join, and
  // server_ may only go after it.
  server_->stop();
  thread_.join();
  server_.reset();
  state_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

domain::Relation full_relation(int i) {
  domain::Relation r;
  r.company_id = "default";
  r.name = "Klant " + std::to_string(i) + " B.V.";
  r.contact = "J. de Vries";
  r.email = "administratie" + std::to_string(i) + "@example.nl";
  r.telephone = "+31 20 123 45 67";
  r.commerce_nr = "12345678";
  r.tax_ident = "NL123456789B01";
  r.street = "Keizersgracht " + std::to_string(i);
  r.postal_code = "1015 CJ";
  r.city = i % 10 == 0 ? "'s-Hertogenbosch" : "Amsterdam";
  r.iban = "NL91ABNA0417164300";
  r.default_discount_pct = "2.5";
  return r;
}

void at_listing_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace kestrune::bench
