// A database file in a fresh directory of its own, prepared as the server prepares it, and
// the whole server on a loopback port over it (its I/O threads and workers in this process).
// Benchmarks fill it through pool() and time requests against port().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "api/app_state.hpp"
#include "api/server.hpp"
#include "domain/records/relation.hpp"
#include "storage/pool.hpp"

namespace kestrune::bench {

class ServedDb {
 public:
  // `name` keeps the directories of benchmarks that live at once apart; `single_user`: no
  // session needed, as the server's single-user mode.
  ServedDb(const std::string& name, bool single_user);
  ~ServedDb();
  ServedDb(const ServedDb&) = delete;
  ServedDb& operator=(const ServedDb&) = delete;

  const storage::Pool& pool() const { return pool_; }
  int port() const { return port_; }
  // The database file.
  std::string file() const { return (dir_ / "kestrune.db").string(); }

 private:
  std::filesystem::path dir_;
  storage::Pool pool_;
  std::shared_ptr<const api::AppState> state_;
  std::unique_ptr<api::HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The sizes a listing or report benchmark runs at: 1,000, 10,000 and 100,000 rows or
// documents, five timed iterations each, in milliseconds of real time.
void at_listing_sizes(benchmark::internal::Benchmark* b);

// The i-th relation of a listing benchmark, every member filled as in use.
domain::Relation full_relation(int i);

}  // namespace kestrune::bench
