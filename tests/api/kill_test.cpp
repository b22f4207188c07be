// kill -9 of the real server while clients draft and finalize invoices at once, then the
// database as the next start finds it: whole, every answered write there, none half-written,
// the numbers without gaps. KESTRUNE_KILL_ROUNDS sets how many kills (default 10).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include "support/numbering_checks.hpp"

#include "storage/fixture.hpp"
#include "support/free_port.hpp"

#ifndef KESTRUNE_BINARY
#error "KESTRUNE_BINARY must name the server binary"
#endif

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using kestrune::testing::free_port;
using kestrune::testing::pool_rows;

// The server on `port` with its database in `dir`, in single-user mode; waits until it answers.
pid_t start_server(const fs::path& dir, int port) {
  // The child gets exactly these variables and inherits nothing else, so settings in the caller's
  // shell cannot change the server under test.
  std::vector<std::string> pairs = {"DATABASE_URL=sqlite:" + (dir / "data" / "kestrune.db").string(),
                                    "NOLT_MANIFEST_DIR=" + (dir / "nolt").string(),
                                    "KESTRUNE_STATIC=" + (dir / "static").string(),
                                    "KESTRUNE_PORT=" + std::to_string(port),
                                    "KESTRUNE_SINGLE_USER=1",
                                    "NO_COLOR=1",
                                    "PATH=/usr/bin:/bin"};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) pairs.push_back(std::string(pass) + "=" + v);
  }
  // Holds pointers into the strings of `pairs`, so it is filled only after the last push_back; a
  // later one could move the strings and leave the pointers dangling. execve needs the closing
  // null.
  std::vector<char*> envp;
  for (auto& p : pairs) envp.push_back(p.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  // The child must never return into the test runner. If chdir or execve fails it leaves through
  // _exit, which skips the exit handlers and stream buffers copied from the parent.
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    char* argv[] = {const_cast<char*>(KESTRUNE_BINARY), nullptr};
    ::execve(KESTRUNE_BINARY, argv, envp.data());
    ::_exit(127);
  }
  httplib::Client probe("127.0.0.1", port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto reply = probe.Get("/api/v1/health"); reply && reply->status == 200) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // By now the child is killed and reaped, so a failed start leaves no process behind and the
  // caller only has to check for a positive pid.
  return -1;
}

TEST(KillNine, EveryAnsweredWriteOutlivesTheKill) {
  const char* rounds_text = std::getenv("KESTRUNE_KILL_ROUNDS");
  // Text without a leading number becomes 0. No round runs then, and the last expectation fails
  // because `finalized` stays empty.
  const int rounds = rounds_text ? std::atoi(rounds_text) : 10;
  constexpr int kClients = 8;
  storage::testing::TempDir dir;
  // The fixed seed gives the same series of delays on every run, though the scheduling of the
  // threads still differs.
  std::mt19937 random(9);
  // These lists outlive the rounds, so every round checks the writes of all earlier ones again and
  // a loss that shows only after a later kill is still found.
  std::vector<std::string> drafted;
  std::vector<std::pair<std::string, std::string>> finalized;  // id, number
  std::string relation;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // The port is chosen anew each round but the directory stays, so each server opens the
    // database that the last kill left behind.
    const int port = free_port();
    const pid_t pid = start_server(dir.path(), port);
    ASSERT_GT(pid, 0) << "the server did not start";
    // Made once, in the first round. Later drafts refer to the same relation, so they also depend
    // on it having outlived the kills.
    if (relation.empty()) {
      auto reply =
          httplib::Client("127.0.0.1", port).Post("/api/v1/relations", R"({"name":"Klant"})", "application/json");
      ASSERT_TRUE(reply && reply->status == 200);
      relation = json::parse(reply->body).value("id", "");
    }
    // Exactly one line, which is what the count of "1" per drafted invoice relies on below.
    const std::string draft = json{{"kind", "invoice"},
                                   {"relation_id", relation},
                                   {"issue_date", "2025-03-01"},
                                   {"lines", json::array({{{"line_nr", 1},
                                                           {"description", "Uren"},
                                                           {"quantity", "2"},
                                                           {"unit_price", "42.50"},
                                                           {"vat", "standard"}}})}}
                                  .dump();
    std::atomic<bool> killed{false};
    std::mutex answered;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(30));
        while (!killed) {
          auto created = client.Post("/api/v1/invoices", draft, "application/json");
          // A write without an answer may or may not have been stored, so it is not recorded. The
          // loop condition then ends the thread once `killed` is set.
          if (!created || created->status != 200) continue;
          const std::string id = json::parse(created->body).value("id", "");
          {
            // The lock covers only the push_back. Holding it across a request would queue the
            // eight clients and take away the overlap the test needs.
            std::lock_guard lock(answered);
            drafted.push_back(id);
          }
          auto done = client.Post("/api/v1/invoices/" + id + "/finalize");
          // The draft stays recorded even when its finalize got no answer; only the number goes
          // unclaimed.
          if (!done || done->status != 200) continue;
          std::lock_guard lock(answered);
          finalized.emplace_back(id, json::parse(done->body).value("number", ""));
        }
      });
    }
    // Gives 50 to 299 ms, so the kills land at different points of the clients' work.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Set once the server is gone, so the clients keep sending right up to the kill. The joins
    // must come before the lists are read, as the checks below take no lock.
    killed = true;
    for (auto& t : clients) t.join();

    // Opened after waitpid, when the server no longer holds the file, and closed at the end of the
    // round before the next server starts.
    auto pool = storage::Pool::open("sqlite:" + (dir.path() / "data" / "kestrune.db").string());
    ASSERT_EQ(pool_rows(pool, "PRAGMA integrity_check"), "ok");
    for (const auto& id : drafted) {
      ASSERT_EQ(pool_rows(pool, "SELECT count(*) FROM invoice_lines WHERE invoice_id = '" + id + "'"), "1") << id;
    }
    for (const auto& [id, number] : finalized) {
      ASSERT_EQ(pool_rows(pool, "SELECT number FROM invoices WHERE id = '" + id + "'"), number) << id;
    }
    // Also covers drafts whose answer never arrived: such an invoice is either absent or stored
    // with its lines, never the invoice row alone.
    EXPECT_EQ(pool_rows(pool,
                        "SELECT count(*) FROM invoices i WHERE NOT EXISTS "
                        "(SELECT 1 FROM invoice_lines l WHERE l.invoice_id = i.id)"),
              "0");
    kestrune::testing::expect_gapless_audited_numbers(pool);
  }
  // Keeps the test from passing on nothing, since without an answered finalize the number
  // comparison above would loop over an empty list.
  EXPECT_GT(finalized.size(), 0u);
}

}  // namespace
}  // namespace kestrune::api
