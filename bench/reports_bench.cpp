// The VAT report of a company with 100,000 numbered documents of three lines each (nine in
// ten invoices, the rest credit notes, over two years) on a database file: every document and
// its lines read, totalled and summed per treatment, as the route does on every request. The
// period of one year takes about half the documents; the cost is the same, since the period
// is tested after loading. Reported as milliseconds per report.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <unistd.h>

#include "service/reports.hpp"
#include "storage/company_store.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::storage::Pool;

constexpr int kDocuments = 100'000;

struct ReportDb {
  fs::path dir = fs::temp_directory_path() / ("kestrune-reports-bench-" + std::to_string(::getpid()));
  Pool pool = open(dir);

  ReportDb() {
    kestrune::storage::run_migrations(pool);
    auto tx = pool.write();
    kestrune::storage::ensure_company(tx, "default", "Mijn bedrijf");
    auto& db = tx.db();
    db.exec("INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant')");
    SQLite::Statement doc(db,
                          "INSERT INTO invoices (company_id, id, kind, number, relation_id, issue_date, status, "
                          "discount_pct, created_at) VALUES ('default', ?1, ?2, ?3, '000001', ?4, 'sent', ?5, "
                          "datetime('2023-01-01', '+' || ?6 || ' seconds'))");
    SQLite::Statement line(db,
                           "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description, quantity, "
                           "unit_price, vat) VALUES ('default', ?1, ?2, 'Regel', ?3, ?4, ?5)");
    static const char* const kVat[] = {"standard", "reduced", "zero", "exempt", "reverse"};
    for (int i = 0; i < kDocuments; ++i) {
      const std::string id = "doc" + std::to_string(i);
      const bool credit = i % 10 == 9;
      doc.bind(1, id);
      doc.bind(2, credit ? "credit_note" : "invoice");
      doc.bind(3, (credit ? "CN-" : "") + std::to_string(i));
      doc.bind(4,
               (i % 2 ? "2023-" : "2024-") + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15");
      if (i % 4 == 0) {
        doc.bind(5, "5");
      } else {
        doc.bind(5);
      }
      doc.bind(6, i);
      doc.exec();
      doc.reset();
      for (int nr = 1; nr <= 3; ++nr) {
        line.bind(1, id);
        line.bind(2, nr);
        line.bind(3, std::to_string(1 + (i + nr) % 5));
        line.bind(4, std::to_string(10 + i % 90) + "." + std::to_string(10 + nr * 7));
        line.bind(5, kVat[(i + nr) % 5]);
        line.exec();
        line.reset();
      }
    }
    tx.commit();
  }
  ~ReportDb() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static Pool open(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    return Pool::open("sqlite:" + (dir / "bench.db").string());
  }
};

void BM_VatReport(benchmark::State& state) {
  static ReportDb db;
  const kestrune::domain::Period period{"2024-01-01", "2024-12-31"};
  for (auto _ : state) {
    auto rows = kestrune::service::reports::vat(db.pool, "default", period);
    if (rows.size() != 5) state.SkipWithError("expected a row per treatment");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["documents"] = kDocuments;
}
BENCHMARK(BM_VatReport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
