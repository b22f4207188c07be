// Answers over HTTP against their anchors, each pair timed in the same iteration so that both
// see the same state of a shared machine. Reported per benchmark:
//   ms / anchor_ms   one answer over HTTP / one run of its anchor (medians of the iteration)
//   ratio            ms / anchor_ms
// BM_RelationListOverHttp  GET /api/v1/relations of 1,000 relations / the SELECT of their rows,
//                          every column read as text
// BM_LoginOverHttp         POST /api/v1/auth/login / one Argon2id verification of the same cost
// BM_IntegrationOverHttp   GET /api/v1/integration/pos/batch with an API key / GET
//                          /api/v1/auth/me with a session (each reads one row and answers JSON)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "raw_http.hpp"

#include "api/app_state.hpp"
#include "api/build_router.hpp"
#include "api/server.hpp"
#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/records/relation.hpp"
#include "service/accounts.hpp"
#include "service/api_keys.hpp"
#include "service/database_setup.hpp"
#include "service/relations.hpp"
#include "storage/pool.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password-1";

// A served database file in a fresh directory, with sessions required (not single-user).
class ServedDb {
 public:
  ServedDb()
      : dir_(std::filesystem::temp_directory_path() / ("kestrune-answer-bench-" + std::to_string(::getpid()))),
        pool_(open_pool(dir_)) {
    service::prepare_database(pool_);
    service::accounts::create_user(pool_, {kUser, kPassword, std::nullopt, true});
    auto key = std::make_shared<core::SecretKey>();
    key->fill(7);
    state_ = std::make_shared<const api::AppState>(api::start_state(pool_, key, false));
    server_ = std::make_unique<api::HttpServer>(state_, api::build_router(), api::StaticFiles(dir_ / "static"));
    port_ = server_->bind("127.0.0.1", 0);
    if (port_ <= 0) throw std::runtime_error("bench server could not bind");
    thread_ = std::thread([this] { server_->serve(); });
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServedDb() {
    server_->stop();
    thread_.join();
    server_.reset();
    state_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const storage::Pool& pool() const { return pool_; }
  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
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
  static storage::Pool open_pool(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return storage::Pool::open("sqlite:" + (dir / "kestrune.db").string());
  }

  std::filesystem::path dir_;
  storage::Pool pool_;
  std::shared_ptr<const api::AppState> state_;
  std::unique_ptr<api::HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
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

void BM_RelationListOverHttp(benchmark::State& state) {
  ServedDb db;
  for (int i = 0; i < 1000; ++i) {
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
    service::relations::create(db.pool(), r);
  }
  bench::RawHttp client(db.port());
  const std::string request = bench::get_request("/api/v1/relations", "x-session-id: " + db.session() + "\r\n");
  against_anchor(
      state, 20,
      [&] {
        auto tx = db.pool().read();
        SQLite::Statement st(tx.db(), "SELECT * FROM relations WHERE company_id = 'default' ORDER BY name");
        std::size_t rows = 0;
        std::string cell;
        while (st.executeStep()) {
          for (int c = 0; c < st.getColumnCount(); ++c) cell = st.getColumn(c).getString();
          ++rows;
        }
        benchmark::DoNotOptimize(cell);
        return rows == 1000;
      },
      [&] { return client.send(request) == 200 && client.body().size() > 100'000; });
}
BENCHMARK(BM_RelationListOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoginOverHttp(benchmark::State& state) {
  ServedDb db;
  const std::string stored = core::hash_password(kPassword);
  auto client = db.client();
  const std::string body = ServedDb::login_body();
  against_anchor(
      state, 10, [&] { return core::verify_password(kPassword, stored); },
      [&] {
        auto reply = client.Post("/api/v1/auth/login", body, "application/json");
        return reply && reply->status == 200;
      });
}
BENCHMARK(BM_LoginOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IntegrationOverHttp(benchmark::State& state) {
  ServedDb db;
  const core::SystemClock clock;
  const std::string token = service::api_keys::create(db.pool(), clock, "default", std::string("kassa")).token;
  bench::RawHttp client(db.port());
  const std::string with_session = bench::get_request("/api/v1/auth/me", "x-session-id: " + db.session() + "\r\n");
  const std::string with_key =
      bench::get_request("/api/v1/integration/pos/batch?register=1", "Authorization: Bearer " + token + "\r\n");
  against_anchor(
      state, 50, [&] { return client.send(with_session) == 200; }, [&] { return client.send(with_key) == 200; });
}
BENCHMARK(BM_IntegrationOverHttp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
