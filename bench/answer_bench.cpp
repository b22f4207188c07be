// Answers over HTTP against their anchors, each pair timed in the same iteration so that both
// see the same state of a shared machine. Reported per benchmark:
//   ms / anchor_ms   one answer over HTTP / one run of its anchor (medians of the iteration)
//   ratio            ms / anchor_ms
// BM_RelationListOverHttp  GET /api/v1/relations of 1,000, 10,000 and 100,000 relations / the
//                          SELECT of their rows, every column read as text; us_per_row_beyond
//                          is what the answer costs a row beyond its SELECT
// BM_LoginOverHttp         POST /api/v1/auth/login / one Argon2id verification of the same cost
// BM_IntegrationOverHttp   GET /api/v1/integration/pos/batch with an API key, which stamps the
//                          key's use time durably before it answers / GET /api/v1/auth/me with a
//                          session (each reads one row and answers JSON) followed by one durable
//                          one-row insert transaction on a bare connection of the same file;
//                          session_ms is the session call alone
// BM_PdfOverHttp           GET /api/v1/invoices/:id/pdf of a five-line invoice / the same PDF
//                          download in process
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "raw_http.hpp"
#include "served_db.hpp"
#include "sql_replay.hpp"

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "domain/records/relation.hpp"
#include "service/accounts.hpp"
#include "service/api_keys.hpp"
#include "service/documents.hpp"
#include "service/relations.hpp"
#include "service/render.hpp"
#include "storage/pool.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password-1";

// The bench user on a served database with sessions required (not single-user).
class AccountsDb {
 public:
  AccountsDb() : served_("answer", false) {
    service::accounts::create_user(served_.pool(), {kUser, kPassword, std::nullopt, true});
  }

  const storage::Pool& pool() const { return served_.pool(); }
  int port() const { return served_.port(); }
  std::string file() const { return served_.file(); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_tcp_nodelay(true);
    c.set_keep_alive(true);
    return c;
  }
  // A fresh session of the bench user.
  std::string session() const {
    auto c = client();
    auto reply = c.Post("/api/v1/auth/login", login_body(), "application/json");
    if (!reply || reply->status != 200) throw std::runtime_error("bench login failed");
    return nlohmann::json::parse(reply->body)["session_id"];
  }
  static std::string login_body() { return nlohmann::json{{"username", kUser}, {"password", kPassword}}.dump(); }

 private:
  bench::ServedDb served_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per iteration `samples` runs of `anchor` and of `answer`, alternating; false from either
// fails the benchmark.
void against_anchor(benchmark::State& state, int samples, const std::function<bool()>& anchor,
                    const std::function<bool()>& answer) {
  std::vector<double> anchor_ms;
  std::vector<double> answer_ms;
  const auto time = [](const std::function<bool()>& f, std::vector<double>& into) {
    const auto start = Clock::now();
    const bool ok = f();
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return ok;
  };
  for (auto _ : state) {
    for (int i = 0; i < samples; ++i) {
      if (!time(anchor, anchor_ms) || !time(answer, answer_ms)) {
        state.SkipWithError("a request failed");
        return;
      }
    }
  }
  const double a = median(anchor_ms);
  const double r = median(answer_ms);
  state.counters["anchor_ms"] = a;
  state.counters["ms"] = r;
  state.counters["ratio"] = a > 0 ? r / a : 0;
}

// Arg: the relations listed, every member filled (written in one transaction).
void BM_RelationListOverHttp(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  AccountsDb db;
  {
    auto tx = db.pool().write();
    for (int i = 0; i < count; ++i) {
      service::relations::create(tx, bench::full_relation(i));
    }
    tx.commit();
  }
  bench::RawHttp client(db.port());
  const std::string request = bench::get_request("/api/v1/relations", "x-session-id: " + db.session() + "\r\n");
  const auto rows = static_cast<std::size_t>(count);
  against_anchor(
      state, std::max(1, 20'000 / count),
      [&] {
        auto tx = db.pool().read();
        SQLite::Statement st(tx.db(), "SELECT * FROM relations WHERE company_id = 'default' ORDER BY name");
        std::size_t read = 0;
        std::string cell;
        while (st.executeStep()) {
          for (int c = 0; c < st.getColumnCount(); ++c) cell = st.getColumn(c).getString();
          ++read;
        }
        benchmark::DoNotOptimize(cell);
        return read == rows;
      },
      [&] { return client.send(request) == 200 && client.body().size() > rows * 100; });
  state.counters["rows"] = count;
  state.counters["us_per_row_beyond"] = (state.counters["ms"] - state.counters["anchor_ms"]) * 1000 / count;
}
BENCHMARK(BM_RelationListOverHttp)->ArgName("rows")->Apply(bench::at_listing_sizes);

void BM_LoginOverHttp(benchmark::State& state) {
  AccountsDb db;
  const std::string stored = core::hash_password(kPassword);
  auto client = db.client();
  const std::string body = AccountsDb::login_body();
  against_anchor(
      state, 10, [&] { return core::verify_password(kPassword, stored); },
      [&] {
        auto reply = client.Post("/api/v1/auth/login", body, "application/json");
        return reply && reply->status == 200;
      });
}
BENCHMARK(BM_LoginOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IntegrationOverHttp(benchmark::State& state) {
  AccountsDb db;
  const core::SystemClock clock;
  const std::string token = service::api_keys::create(db.pool(), clock, "default", std::string("kassa")).token;
  bench::RawHttp client(db.port());
  const std::string with_session = bench::get_request("/api/v1/auth/me", "x-session-id: " + db.session() + "\r\n");
  const std::string with_key =
      bench::get_request("/api/v1/integration/pos/batch?register=1", "Authorization: Bearer " + token + "\r\n");
  bench::BareConnection bare(db.file());
  std::vector<double> session_ms;
  against_anchor(
      state, 50,
      [&] {
        const auto start = Clock::now();
        const bool ok = client.send(with_session) == 200;
        session_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        bare.exec("BEGIN IMMEDIATE");
        bare.exec("INSERT INTO audit_log (company_id, action) VALUES ('default', 'bench')");
        bare.exec("COMMIT");
        return ok;
      },
      [&] { return client.send(with_key) == 200; });
  state.counters["session_ms"] = median(session_ms);
}
BENCHMARK(BM_IntegrationOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// GET /api/v1/invoices/:id/pdf of a finalized five-line invoice in the built-in layout
// (single-user) against the same download in process (service::pdf_download: the document,
// its settings and the drawing).
void BM_PdfOverHttp(benchmark::State& state) {
  bench::ServedDb db("pdf", true);
  std::string id;
  {
    auto tx = db.pool().write();
    tx.db().exec(
        "INSERT INTO relations (company_id, id, name, street, postal_code, city) VALUES ('default', "
        "'000001', 'Klant B.V.', 'Keizersgracht 1', '1015 CJ', 'Amsterdam')");
    domain::Invoice draft;
    draft.company_id = "default";
    draft.relation_id = "000001";
    draft.issue_date = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}};
    for (int nr = 1; nr <= 5; ++nr) {
      domain::InvoiceLine line;
      line.line_nr = nr;
      line.description = "Artikel " + std::to_string(nr) + " volgens offerte";
      line.quantity = std::to_string(nr);
      line.unit = "stuk";
      line.unit_price = "12.50";
      draft.lines.push_back(line);
    }
    id = service::create_document(tx, draft);
    tx.commit();
  }
  httplib::Client finalizer("127.0.0.1", db.port());
  auto finalized = finalizer.Post("/api/v1/invoices/" + id + "/finalize");
  if (!finalized || finalized->status != 200) throw std::runtime_error("bench finalize failed");
  core::SecretKey key;
  key.fill(7);
  bench::RawHttp client(db.port());
  const std::string request = bench::get_request("/api/v1/invoices/" + id + "/pdf");
  std::size_t bytes = 0;
  against_anchor(
      state, 20,
      [&] {
        const auto file = service::pdf_download(db.pool(), key, "default", id);
        return file.bytes.size() > 1000;
      },
      [&] {
        const bool ok = client.send(request) == 200 && client.body().starts_with("%PDF-");
        bytes = client.body().size();
        return ok;
      });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PdfOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
