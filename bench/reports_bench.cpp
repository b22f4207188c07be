// Reports over companies of 1,000, 10,000 and 100,000 numbered documents of three lines each
// (nine in ten invoices, the rest credit notes, over two years; a payment on every third) on a
// database file, each against the raw SELECTs that read the same rows (every column read as
// text), timed in the same iteration:
//   BM_VatReport      the VAT report in-process (documents and lines)
//   BM_OpenItemsOverHttp  GET /api/v1/reports/open-items (documents, lines, payments and the
//                     relation names)
//   BM_BankEntriesOverHttp  GET /api/v1/bankimport/entries of 9,000 unmatched credits beside
//                     the company of 1,000 documents, each entry matched against every open
//                     invoice (anchor: the same SELECTs and the entries' SELECT)
// Reported: ms, anchor_ms (the SELECTs), ratio = ms / anchor_ms, and us_per_doc, which a cost
// linear in the documents keeps flat from one size to the next.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "raw_http.hpp"
#include "served_db.hpp"

#include "service/reports.hpp"
#include "storage/pool.hpp"

namespace {

using kestrune::storage::Pool;
using Clock = std::chrono::steady_clock;

struct ReportDb {
  int documents;
  kestrune::bench::ServedDb served;
  const Pool& pool;
  int port;

  explicit ReportDb(int count)
      : documents(count), served("reports-" + std::to_string(count), true), pool(served.pool()), port(served.port()) {
    auto tx = pool.write();
    auto& db = tx.db();
    db.exec("INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant')");
    SQLite::Statement doc(db,
                          "INSERT INTO invoices (company_id, id, kind, number, relation_id, issue_date, status, "
                          "discount_pct, created_at) VALUES ('default', ?1, ?2, ?3, '000001', ?4, 'sent', ?5, "
                          "datetime('2023-01-01', '+' || ?6 || ' seconds'))");
    SQLite::Statement line(db,
                           "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description, quantity, "
                           "unit_price, vat) VALUES ('default', ?1, ?2, 'Regel', ?3, ?4, ?5)");
    SQLite::Statement pay(db,
                          "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) "
                          "VALUES ('default', ?1, ?1, '25.00', '2024-02-01')");
    static const char* const kVat[] = {"standard", "reduced", "zero", "exempt", "reverse"};
    for (int i = 0; i < documents; ++i) {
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
      if (i % 3 == 0) {
        pay.bind(1, id);
        pay.exec();
        pay.reset();
      }
    }
    tx.commit();
  }

  // Steps through every row of each SELECT, every column read as text; the rows read.
  std::size_t raw_selects(bool payments, bool entries = false) const {
    static const char* const kSelects[] = {
        "SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, currency, reference, "
        "notes, discount_pct, oss_country, status, prices_include_vat FROM invoices WHERE company_id = 'default' "
        "ORDER BY created_at DESC",
        "SELECT invoice_id, line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
        "catalog_item_id FROM invoice_lines WHERE company_id = 'default' ORDER BY invoice_id, line_nr",
        "SELECT invoice_id, amount FROM payments WHERE company_id = 'default'",
        "SELECT * FROM bank_entries WHERE company_id = 'default' ORDER BY booked_on DESC",
    };
    auto tx = pool.read();
    std::size_t rows = 0;
    std::string cell;
    for (int q = 0; q < (entries ? 4 : payments ? 3 : 2); ++q) {
      SQLite::Statement st(tx.db(), kSelects[q]);
      while (st.executeStep()) {
        for (int c = 0; c < st.getColumnCount(); ++c) cell = st.getColumn(c).getString();
        ++rows;
      }
    }
    benchmark::DoNotOptimize(cell);
    return rows;
  }
};

const ReportDb& report_db(int documents) {
  // One database per size, kept for the whole run: building 100,000 documents takes a while.
  static std::map<int, std::unique_ptr<ReportDb>> dbs;
  auto& db = dbs[documents];
  if (!db) db = std::make_unique<ReportDb>(documents);
  return *db;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class Run>
void against_selects(benchmark::State& state, const ReportDb& db, bool payments, Run run, bool entries = false) {
  std::vector<double> anchor_ms;
  std::vector<double> ms;
  const auto timed = [](auto&& f, std::vector<double>& into) {
    const auto start = Clock::now();
    const bool ok = f();
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return ok;
  };
  for (auto _ : state) {
    if (!timed([&] { return db.raw_selects(payments, entries) > 0; }, anchor_ms) || !timed(run, ms)) {
      state.SkipWithError("the report failed");
      return;
    }
  }
  const double a = median(anchor_ms);
  const double r = median(ms);
  state.counters["documents"] = db.documents;
  state.counters["anchor_ms"] = a;
  state.counters["ms"] = r;
  state.counters["ratio"] = a > 0 ? r / a : 0;
  state.counters["us_per_doc"] = r * 1000 / db.documents;
}

void BM_VatReport(benchmark::State& state) {
  const auto& db = report_db(static_cast<int>(state.range(0)));
  const kestrune::domain::Period period{"2024-01-01", "2024-12-31"};
  against_selects(state, db, false, [&] {
    auto rows = kestrune::service::reports::vat(db.pool, "default", period);
    benchmark::DoNotOptimize(rows);
    return rows.size() == 5;
  });
}
BENCHMARK(BM_VatReport)->Apply(kestrune::bench::at_listing_sizes);

void BM_OpenItemsOverHttp(benchmark::State& state) {
  const auto& db = report_db(static_cast<int>(state.range(0)));
  kestrune::bench::RawHttp client(db.port);
  const std::string request = kestrune::bench::get_request("/api/v1/reports/open-items");
  against_selects(state, db, true, [&] { return client.send(request) == 200; });
}
BENCHMARK(BM_OpenItemsOverHttp)->Apply(kestrune::bench::at_listing_sizes);

void BM_BankEntriesOverHttp(benchmark::State& state) {
  const auto& db = report_db(1'000);
  static const bool stored = [&] {
    auto tx = db.pool.write();
    tx.db().exec("INSERT INTO bank_statements (company_id, id) VALUES ('default', 'bench')");
    SQLite::Statement entry(tx.db(),
                            "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, "
                            "currency, counterparty_name, counterparty_iban, description, status) VALUES "
                            "('default', ?1, 'bench', ?1, '2024-03-01', ?2, 'EUR', 'Klant B.V.', "
                            "'NL91ABNA0417164300', ?3, 'unmatched')");
    for (int i = 0; i < 9'000; ++i) {
      entry.bind(1, "entry" + std::to_string(i));
      entry.bind(2, std::to_string(20 + i % 300) + ".50");
      entry.bind(3, "Betaling factuur " + std::to_string(i % 1'500));
      entry.exec();
      entry.reset();
    }
    tx.commit();
    return true;
  }();
  benchmark::DoNotOptimize(stored);
  kestrune::bench::RawHttp client(db.port);
  const std::string request = kestrune::bench::get_request("/api/v1/bankimport/entries");
  against_selects(
      state, db, true, [&] { return client.send(request) == 200 && client.body().size() > 1'000'000; }, true);
}
BENCHMARK(BM_BankEntriesOverHttp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
