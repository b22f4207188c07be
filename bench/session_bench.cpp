// The session check every request below /api/v1/ passes (the gate with its token digest and
// one indexed lookup), on a database file holding 1,000 sessions of 100 users.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/app_state.hpp"
#include "api/session_gate.hpp"
#include "service/database_setup.hpp"
#include "storage/account_store.hpp"
#include "storage/pool.hpp"

namespace {

using namespace kestrune;

void BM_SessionCheck(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrune-session-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner scope destroys the application state and the pool before the directory holding
    // their file is removed.
    auto pool = storage::Pool::open("sqlite:" + (dir / "kestrune.db").string());
    service::prepare_database(pool);
    auto tx = pool.write();
    for (int u = 0; u < 100; ++u) {
      const std::string user = storage::insert_user(tx, "user" + std::to_string(u), "x", std::nullopt, false);
      for (int s = 0; s < 10; ++s) {
        // Tokens run from token-0 to token-999, ten in a row per user, and the expiry lies far
        // enough ahead that no session runs out during the run.
        storage::insert_session(tx, "token-" + std::to_string(u * 10 + s), user, "9999-12-31T00:00:00Z");
      }
    }
    tx.commit();
    auto key = std::make_shared<core::SecretKey>();
    key->fill(7);
    const api::AppState app = api::start_state(pool, key, false);
    // 517 = 51 * 10 + 7, so this is the eighth session of user51, from the middle of the table. It
    // must name a stored token, or each iteration reports a refused session.
    const api::HeaderList headers{{"x-session-id", "token-517"}};
    for (auto _ : state) {
      if (!api::session_gate_passes(app, "/api/v1/invoices", headers)) state.SkipWithError("session refused");
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SessionCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
