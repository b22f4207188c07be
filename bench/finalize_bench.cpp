// Writes over HTTP with concurrent clients against two anchors on the same SQLite file,
// measured in the same run: one-row insert transactions through the pool (the commit loop),
// and the very statements of one finalize, captured from a real one, replayed one finalize
// after another on one bare connection (synchronous FULL). Every finalize (number, document and audit row) and
// every relation create is one write transaction; concurrent ones share durable commits (the
// pool's commit groups), so with several clients they may pass the one-thread loop.
// The SlowSync variants put a test VFS in front of the disk that waits 5 ms before every
// sync, as a disk with slow syncs does.
//
// One iteration is one round of requests (Rounds), shared out among the clients (keep-alive
// connections, as a browser keeps them), preceded by a sample of each anchor, so that all
// rates see the same state of a shared disk. Reported per benchmark:
//   finalize_per_s / create_per_s   requests per second over HTTP
//   insert_tx_per_s  one-row insert transactions per second on the same file, one after another
//   ratio            requests per second / insert_tx_per_s
//   threads_tx_per_s the same bare transactions from as many threads as there are clients
//                    (these share commits too)
//   threads_ratio    requests per second / threads_tx_per_s
//   replay_per_s     finalizes: the replayed finalizes per second
//   replay_ratio     finalizes per second / replay_per_s
//   replay_statements  finalizes: the statements of one finalize, as captured
//   gapless          finalizes: 1 when the numbers drawn over HTTP run from 1 without a gap
//   per_commit       requests per durable commit
//   p50_ms, p99_ms   the median and 99th percentile of one request's time
//   cpu_us           CPU time of the whole process per request, the clients' included
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "raw_http.hpp"
#include "served_db.hpp"
#include "sql_replay.hpp"

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "service/background_work.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "storage/pool.hpp"
#include "storage/sequences.hpp"
#include "support/test_vfs.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

// User and system CPU time of the process so far, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Requests and bare transactions per round; fewer with the slow sync, where each costs 5 ms.
struct Rounds {
  int requests = 800;
  int ceiling = 300;
};
constexpr Rounds kFastDisk{};
constexpr Rounds kSlowSync{240, 60};
constexpr auto kSlowSyncDelay = std::chrono::milliseconds(5);

// The finalizes over HTTP number documents of this year; the replayed ones, of the year
// before, draw from a counter of their own.
constexpr int kServedYear = 2025;
constexpr int kReplayYear = 2024;

// A served database in single-user mode with one relation.
class BenchServer {
 public:
  BenchServer() : served_("finalize", true), pool_(served_.pool()) {
    auto lease = pool_.acquire();
    lease.db().exec("INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant')");
  }

  // `count` new drafts dated in `year`, written in one transaction.
  std::vector<std::string> drafts(int count, int year = kServedYear) const {
    domain::Invoice draft;
    draft.company_id = "default";
    draft.relation_id = "000001";
    draft.issue_date = std::chrono::year_month_day{std::chrono::year{year}, std::chrono::March, std::chrono::day{1}};
    for (int nr = 1; nr <= 3; ++nr) {
      domain::InvoiceLine line;
      line.line_nr = nr;
      line.description = "Regel " + std::to_string(nr);
      line.quantity = "2";
      line.unit_price = "42.50";
      draft.lines.push_back(line);
    }
    std::vector<std::string> ids;
    auto tx = pool_.write();
    for (int i = 0; i < count; ++i) ids.push_back(service::create_document(tx, draft));
    tx.commit();
    return ids;
  }

  // Seconds taken by `transactions` bare one-row insert transactions on the served file, shared
  // out among `threads` threads.
  double insert_seconds(int transactions, int threads = 1) const {
    std::atomic<int> next{0};
    const auto insert = [&] {
      while (next.fetch_add(1) < transactions) {
        auto tx = pool_.write();
        tx.db().exec("INSERT INTO audit_log (company_id, action) VALUES ('default', 'bench')");
        tx.commit();
      }
    };
    const auto start = Clock::now();
    if (threads == 1) {
      insert();
    } else {
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) workers.emplace_back(insert);
      for (auto& w : workers) w.join();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Whether `count` documents have numbers of `year`, and these run from 1 without a gap.
  bool gapless(int year, std::int64_t count) const {
    auto tx = pool_.read();
    SQLite::Statement st(tx.db(), "SELECT count(*), max(number) FROM invoices WHERE number LIKE ?1");
    st.bind(1, std::to_string(year) + "-%");
    st.executeStep();
    return st.getColumn(0).getInt64() == count &&
           (count == 0 ||
            st.getColumn(1).getString() == storage::format_document_number(domain::DocKind::invoice, year, count));
  }

  int port() const { return served_.port(); }
  std::string file() const { return served_.file(); }
  const storage::Pool& pool() const { return pool_; }
  std::size_t commits() const { return pool_.commits(); }

 private:
  bench::ServedDb served_;
  const storage::Pool& pool_;
};

// The anchor of the finalize figures: what one finalize runs on its connection (the write
// transaction from BEGIN to COMMIT, and what it reads after), captured from a real one on a
// pool of one connection over the served file, and replayed there on fresh drafts, with their
// id and next number in place of the captured ones, one after another on one bare connection.
class FinalizeReplay {
 public:
  explicit FinalizeReplay(const BenchServer& server) : server_(server), bare_(server.file()) {
    captured_id_ = server.drafts(1, kReplayYear).front();
    storage::Pool::Options one;
    one.max_connections = 1;
    const auto pool = storage::Pool::open("sqlite:" + server.file(), one);
    std::optional<bench::StatementTrace> trace;
    pool.run_write([&](storage::Tx& tx) { trace.emplace(tx.db().getHandle()); });
    trace->clear();
    core::SecretKey key;
    key.fill(7);
    const core::SystemClock clock;
    service::BackgroundWork work;
    captured_number_ = service::finalize_document(service::Env{pool, key, clock, work}, "default", captured_id_);
    statements_ = trace->ran();
    drawn_ = 1;
  }

  // Seconds taken by `count` replayed finalizes; throws std::runtime_error unless each
  // numbered its draft.
  double seconds(int count) {
    const auto ids = server_.drafts(count, kReplayYear);
    const auto start = Clock::now();
    for (const auto& id : ids) {
      const auto number = storage::format_document_number(domain::DocKind::invoice, kReplayYear, ++drawn_);
      bare_.replay(statements_, {{captured_id_, id}, {captured_number_, number}});
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!server_.gapless(kReplayYear, drawn_)) throw std::runtime_error("the replay did not number its drafts");
    return took;
  }

  const std::vector<bench::RanStatement>& statements() const { return statements_; }

 private:
  const BenchServer& server_;
  bench::BareConnection bare_;
  std::string captured_id_;
  std::string captured_number_;
  std::vector<bench::RanStatement> statements_;
  std::int64_t drawn_ = 0;
};

// Runs rounds of `sizes` requests, `send(client, i)` sending the i-th of a round, over
// `clients` keep-alive connections, and reports the rate under `rate_name` with the ceiling,
// ratio and percentiles; with `replay`, its finalizes too. `prepare()` runs before each
// round, outside the timing.
template <class Prepare, class Send>
void run_rounds(benchmark::State& state, const BenchServer& server, const Rounds& sizes, const char* rate_name,
                FinalizeReplay* replay, Prepare prepare, Send send) {
  const int clients = static_cast<int>(state.range(0));
  const int per_round = sizes.requests;
  std::int64_t done = 0;
  std::size_t commits = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  std::int64_t inserted = 0;
  double insert_seconds = 0;
  double threads_insert_seconds = 0;
  double replay_seconds = 0;
  std::atomic<int> failures{0};
  std::vector<double> latencies_ms;
  std::mutex latencies_mutex;

  for (auto _ : state) {
    insert_seconds += server.insert_seconds(sizes.ceiling);
    threads_insert_seconds += server.insert_seconds(sizes.ceiling, clients);
    if (replay) replay_seconds += replay->seconds(sizes.ceiling);
    inserted += sizes.ceiling;
    prepare();
    const std::size_t commits_before = server.commits();
    std::atomic<std::size_t> next{0};
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        bench::RawHttp client(server.port());
        std::vector<double> own;
        for (std::size_t i; (i = next.fetch_add(1)) < std::size_t(per_round);) {
          const auto sent = Clock::now();
          const bool ok = send(client, i);
          own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (!ok) ++failures;
        }
        std::lock_guard lock(latencies_mutex);
        latencies_ms.insert(latencies_ms.end(), own.begin(), own.end());
      });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    cpu_seconds += process_cpu_seconds() - cpu_start;
    commits += server.commits() - commits_before;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    done += per_round;
  }
  if (failures > 0) state.SkipWithError("requests failed");

  const double rate = done / seconds;
  const double ceiling = inserted / insert_seconds;
  state.counters[rate_name] = rate;
  state.counters["insert_tx_per_s"] = ceiling;
  state.counters["ratio"] = rate / ceiling;
  const double threads_ceiling = inserted / threads_insert_seconds;
  state.counters["threads_tx_per_s"] = threads_ceiling;
  state.counters["threads_ratio"] = rate / threads_ceiling;
  if (replay) {
    const double replayed = inserted / replay_seconds;
    state.counters["replay_per_s"] = replayed;
    state.counters["replay_ratio"] = rate / replayed;
  }
  state.counters["cpu_us"] = cpu_seconds * 1e6 / double(done);
  state.counters["per_commit"] = commits > 0 ? double(done) / double(commits) : 0.0;
  if (!latencies_ms.empty()) {
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = [&](double q) {
      return latencies_ms[static_cast<std::size_t>(q * double(latencies_ms.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
  }
}

void finalize_rounds(benchmark::State& state, const Rounds& sizes) {
  BenchServer server;
  FinalizeReplay replay(server);
  std::vector<std::string> ids;
  std::int64_t finalized = 0;
  run_rounds(
      state, server, sizes, "finalize_per_s", &replay,
      [&] {
        ids = server.drafts(sizes.requests);
        finalized += sizes.requests;
      },
      [&](bench::RawHttp& client, std::size_t i) {
        return client.send(bench::post_request("/api/v1/invoices/" + ids[i] + "/finalize")) == 200;
      });
  state.counters["gapless"] = server.gapless(kServedYear, finalized) ? 1 : 0;
  state.counters["replay_statements"] = static_cast<double>(replay.statements().size());
}

void BM_FinalizeOverHttp(benchmark::State& state) { finalize_rounds(state, kFastDisk); }
BENCHMARK(BM_FinalizeOverHttp)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FinalizeOverHttpSlowSync(benchmark::State& state) {
  testing::TestVfs slow_disk;
  slow_disk.set_sync_delay(kSlowSyncDelay);
  finalize_rounds(state, kSlowSync);
}
BENCHMARK(BM_FinalizeOverHttpSlowSync)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Relation create: one write transaction with a drawn id (sequence, existence check, insert).
void BM_RelationCreateOverHttp(benchmark::State& state) {
  BenchServer server;
  run_rounds(
      state, server, kFastDisk, "create_per_s", nullptr, [] {},
      [&](bench::RawHttp& client, std::size_t i) {
        const std::string body = R"({"name":"Klant )" + std::to_string(i) + R"(","email":"klant@example.nl"})";
        return client.send(bench::post_request("/api/v1/relations", body, "application/json")) == 200;
      });
}
BENCHMARK(BM_RelationCreateOverHttp)
    ->ArgName("clients")
    ->Arg(16)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
