// The catalog CSV import of a 10,000-row file into the stored catalog: every row read,
// matched and saved through the catalog rules in a write transaction of its own. Argument 0
// runs on a database file (WAL, synchronous FULL, as the server runs), where each commit
// waits for the disk; argument 1 on the in-memory database, which shows the cost of the work
// itself. Reported as rows per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "service/catalog_import.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::storage::Pool;

constexpr int kRows = 10'000;

// A Dutch semicolon file with every column, decimal commas and some quoted descriptions.
std::string catalog_file() {
  static const char* const kVat[] = {"21", "9", "0", "vrij", "verlegd"};
  std::string csv = "omschrijving;eenheid;prijs;btw;soort;incl_btw\n";
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    csv += (i % 10 == 0 ? "\"Artikel " + n + "; extra\"" : "Artikel " + n) + ";stuk;" + std::to_string(i % 997) + "," +
           std::to_string(10 + i % 90) + ";" + kVat[i % 5] + ";" + (i % 3 ? "product" : "dienst") + ";" +
           (i % 2 ? "ja" : "nee") + "\n";
  }
  return csv;
}

struct BenchDb {
  fs::path dir = fs::temp_directory_path() / ("kestrune-bench-" + std::to_string(::getpid()));
  Pool pool;
  explicit BenchDb(bool in_memory) : pool(open(dir, in_memory)) { kestrune::storage::run_migrations(pool); }
  ~BenchDb() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static Pool open(const fs::path& dir, bool in_memory) {
    if (in_memory) return Pool::open("sqlite::memory:");
    fs::remove_all(dir);
    fs::create_directories(dir);
    return Pool::open("sqlite:" + (dir / "bench.db").string());
  }
};

void report(benchmark::State& state) {
  state.SetLabel(state.range(0) ? "memory" : "file");
  state.counters["rows_per_second"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Every row creates an item: each iteration imports into a company of its own.
void BM_CatalogImportCreate(benchmark::State& state) {
  BenchDb db(state.range(0) != 0);
  const std::string csv = catalog_file();
  int company = 0;
  for (auto _ : state) {
    auto result = kestrune::service::catalog::import_csv(db.pool, "bench-" + std::to_string(company++), csv);
    if (result.created != kRows) state.SkipWithError("not every row was created");
    benchmark::DoNotOptimize(result);
  }
  report(state);
}
BENCHMARK(BM_CatalogImportCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Every row updates the item of its description: the same file imported again.
void BM_CatalogImportUpdate(benchmark::State& state) {
  BenchDb db(state.range(0) != 0);
  const std::string csv = catalog_file();
  kestrune::service::catalog::import_csv(db.pool, "bench", csv);
  for (auto _ : state) {
    auto result = kestrune::service::catalog::import_csv(db.pool, "bench", csv);
    if (result.updated != kRows) state.SkipWithError("not every row was updated");
    benchmark::DoNotOptimize(result);
  }
  report(state);
}
BENCHMARK(BM_CatalogImportUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
