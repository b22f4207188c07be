// Start-up of the real binary: environment texts, stops, seeding twice, a taken port. Each
// run gets a temporary working directory, database and manifest directory and a free port
// on the loopback address.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/startup.hpp"
#include "service/database_setup.hpp"
#include "storage/fixture.hpp"
#include "support/free_port.hpp"

#ifndef KESTRUNE_BINARY
#error "KESTRUNE_BINARY must name the server binary"
#endif

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

using kestrune::testing::free_port;

// A file that does not exist reads as empty text. The polling below relies on that, because the
// child may not have created its output file yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the server binary in `dir`. Ends when the process stops by itself, or once
// `until` appears on its standard output: then `while_serving` runs and the process is ended.
struct Run {
  // It also stays -1 when the time limit ran out, so a test that expects a stop asks for a status
  // above zero.
  int exit_status = -1;  // -1: it was still serving and was ended
  std::string out;
  std::string err;
};

// Forks a child that sends its output to two files, while the parent looks every 20 milliseconds
// for its end or for the awaited text. With an empty `until`, only the child's own exit or the
// limit of 60 seconds ends the wait.
Run run_binary(const fs::path& dir, const Env& extra, const std::string& until,
               const std::function<void()>& while_serving = {}) {
  const auto limit = std::chrono::seconds(60);
  // The child receives this environment and nothing of the test's own, so a variable set on the
  // developer's machine cannot change a result.
  Env env{{"DATABASE_URL", "sqlite:" + (dir / "data" / "kestrune.db").string()},
          {"NOLT_MANIFEST_DIR", (dir / "nolt").string()},
          {"KESTRUNE_STATIC", (dir / "static").string()},
          {"NO_COLOR", "1"},
          {"PATH", "/usr/bin:/bin"}};
  // Sanitizer options are the exception, so an instrumented binary runs with the same settings as
  // the tests.
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env[pass] = v;
  }
  // Applied last, so a case can replace a default such as `DATABASE_URL`.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> pairs;
  for (const auto& [k, v] : env) pairs.push_back(k + "=" + v);
  // These pointers refer to the texts in `pairs`, which must stay alive and unchanged until the
  // child has called `execve`. The list has to end in a null pointer.
  std::vector<char*> envp;
  for (auto& p : pairs) envp.push_back(p.data());
  envp.push_back(nullptr);

  const fs::path out_file = dir / "stdout.txt";
  const fs::path err_file = dir / "stderr.txt";
  // Gone before the child starts, so an earlier run's output is never taken for this one's.
  fs::remove(out_file);
  fs::remove(err_file);
  pid_t pid = ::fork();
  if (pid == 0) {
    // `_exit` leaves the child at once without running the exit handlers or flushing the buffers
    // it inherited from the test process.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {const_cast<char*>(KESTRUNE_BINARY), nullptr};
    ::execve(KESTRUNE_BINARY, argv, envp.data());
    ::_exit(127);
  }
  Run run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A child ended by a signal is reported as 128 plus the signal number, as a shell does;
      // SIGABRT, 6 on Linux, becomes 134. A crash is thus never taken for exit 0.
      run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (!until.empty() && read_file(out_file).find(until) != std::string::npos) {
      // Runs while the server is still up. Only afterwards is it asked to stop and waited for, so
      // its files are no longer in use when this function returns.
      if (while_serving) while_serving();
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  return run;
}

// Either `expect_out` or `expect_err` is filled: the first for a start that must reach listening,
// the second for one that must stop.
struct StartCase {
  const char* name;
  Env env;                 // "{port}" in a value stands for a free port
  const char* expect_out;  // text the standard output must show ("" when the run stops)
  const char* expect_err;  // beginning of the error output of a stop
};

std::string with_port(std::string text, int port) {
  auto pos = text.find("{port}");
  // 6 is the length of `{port}`. Only the first occurrence is replaced, and text without it stays
  // as it is.
  if (pos != std::string::npos) text.replace(pos, 6, std::to_string(port));
  return text;
}

// A plus sign before the port is accepted, but a trailing space makes it unusable and gives 8090.
// Port 0 is shown as 0, not as the port the system picks. An IPv6 address is given without
// brackets and shown with them; given with brackets it is refused, as are a host name and an empty
// text.
const StartCase kStarts[] = {
    {"port_digits", {{"KESTRUNE_PORT", "{port}"}}, "Kestrune luistert op http://127.0.0.1:{port}", ""},
    {"port_plus_sign", {{"KESTRUNE_PORT", "+{port}"}}, "Kestrune luistert op http://127.0.0.1:{port}", ""},
    {"port_zero_shows_zero", {{"KESTRUNE_PORT", "0"}}, "Kestrune luistert op http://127.0.0.1:0", ""},
    {"port_unusable_gives_8090",
     {{"KESTRUNE_PORT", "{port} "}, {"KESTRUNE_BIND", "127.0.0.2"}},
     "Kestrune luistert op http://127.0.0.2:8090",
     ""},
    {"bind_ipv6_loopback",
     {{"KESTRUNE_PORT", "{port}"}, {"KESTRUNE_BIND", "::1"}},
     "Kestrune luistert op http://[::1]:{port}",
     ""},
    {"bind_host_name", {{"KESTRUNE_BIND", "localhost"}}, "", "KESTRUNE_BIND moet een geldig IP-adres zijn: "},
    {"bind_brackets", {{"KESTRUNE_BIND", "[::1]"}}, "", "KESTRUNE_BIND moet een geldig IP-adres zijn: "},
    {"bind_empty", {{"KESTRUNE_BIND", ""}}, "", "KESTRUNE_BIND moet een geldig IP-adres zijn: "},
    {"database_unopenable", {{"DATABASE_URL", "sqlite:/proc/nope/kestrune.db"}}, "", "kon database niet openen: "},
    {"database_url_refused", {{"DATABASE_URL", "sqlite:x.db?cache=maybe"}}, "", "kon database niet openen: "},
};

// GoogleTest uses this to print a parameter; without it a failing case would be shown as raw
// bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Each case starts the binary once; as separate tests they run in separate shards.
class StartupEnvironment : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupEnvironment, TextsAndStops) {
  const auto& c = GetParam();
  storage::testing::TempDir dir;
  const int port = free_port();
  Env env;
  // The same port goes into the environment and into the expected text, so the two have to be
  // filled from one call of `free_port`.
  for (const auto& [k, v] : c.env) env[k] = with_port(v, port);
  const std::string expect_out = with_port(c.expect_out, port);
  // The expected line doubles as the sign that the server is up. For a stop it is empty, and the
  // run waits for the process to end by itself.
  auto run = run_binary(dir.path(), env, expect_out.empty() ? "" : expect_out);
  // The start line is required of stopping runs too, so it must be printed before the settings are
  // judged.
  EXPECT_NE(run.out.find("kestrune: Kestrune 0.2.1 start"), std::string::npos) << run.out;
  if (!expect_out.empty()) {
    EXPECT_EQ(run.exit_status, -1) << run.err;
    EXPECT_NE(run.out.find(expect_out), std::string::npos) << run.out << run.err;
  } else {
    // The stop must be reported as a failure and its message must open the error output, with
    // nothing printed there before it.
    EXPECT_GT(run.exit_status, 0);
    EXPECT_EQ(run.err.rfind(c.expect_err, 0), 0u) << run.err;
  }
}

// Test names may hold only letters, digits and underscores, so the case names must keep to that.
INSTANTIATE_TEST_SUITE_P(Startup, StartupEnvironment, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, SingleUserTexts) {
  // `true` counts in any of these spellings and so does `1`, but nothing is trimmed and `01` is
  // not read as a number.
  const std::pair<const char*, bool> cases[] = {
      {"TRUE", true}, {"True", true}, {"1", true}, {"yes", false}, {"01", false}, {" true", false},
  };
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_single_user(std::string(value)), on);
  }
  EXPECT_FALSE(parse_single_user(std::nullopt));

  // Against the binary: single-user mode makes no administrator and opens the company list.
  storage::testing::TempDir dir;
  const int port = free_port();
  const std::string listening = "Kestrune luistert op http://127.0.0.1:" + std::to_string(port);
  // Stays 0 if the request gets no answer, which then fails the check for 200.
  int companies_status = 0;
  auto run = run_binary(dir.path(), {{"KESTRUNE_PORT", std::to_string(port)}, {"KESTRUNE_SINGLE_USER", "TRUE"}},
                        listening, [&] {
                          // Sent without a session; in ordinary mode the same request gets 401.
                          auto res = httplib::Client("127.0.0.1", port).Get("/api/v1/companies");
                          if (res) companies_status = res->status;
                        });
  EXPECT_EQ(companies_status, 200);
  EXPECT_EQ(run.out.find("admin-account"), std::string::npos) << run.out;
  // Opened only after the server has ended, to look at what it left behind: no user was made.
  auto pool = storage::Pool::open("sqlite:" + (dir.path() / "data" / "kestrune.db").string());
  auto lease = pool.acquire();
  EXPECT_EQ(storage::testing::render_rows(lease.db(), "SELECT COUNT(*) FROM users"), "0");
}

TEST(Startup, PortAndBindTexts) {
  // An unusable text or a number above 65535 falls back to 8090, while 0 is a valid choice and is
  // kept. `080` is read as decimal 80, not as octal.
  const std::pair<const char*, int> ports[] = {
      {"+8080", 8080}, {"8080 ", 8090},  {"-8080", 8090}, {"65536", 8090}, {"", 8090},
      {"abc", 8090},   {"65535", 65535}, {"0", 0},        {"+", 8090},     {"080", 80},
  };
  for (const auto& [text, port] : ports) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_port(std::string(text)), port);
  }
  EXPECT_EQ(parse_port(std::nullopt), 8090);

  // A null means refused. An address must be complete and stand alone: the short form `127.1` and
  // an address with a port are both turned down.
  const std::pair<const char*, const char*> binds[] = {
      {"127.0.0.1", "127.0.0.1:8090"},
      {"0.0.0.0", "0.0.0.0:8090"},
      {"::", "[::]:8090"},
      {"::1", "[::1]:8090"},
      {"localhost", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
      {"127.0.0.1:80", nullptr},
      {"127.1", nullptr},
  };
  for (const auto& [text, shown] : binds) {
    SCOPED_TRACE(text);
    auto address = parse_bind(text);
    if (shown) {
      ASSERT_TRUE(address);
      EXPECT_EQ(listen_text(*address, 8090), shown);
    } else {
      EXPECT_FALSE(address);
    }
  }
  // The key file sits beside the database file. A database in memory or one named without a
  // directory puts it in the working directory.
  EXPECT_EQ(service::key_file_path("sqlite:./data/kestrune.db"), fs::path("./data/secret.key"));
  EXPECT_EQ(service::key_file_path("sqlite::memory:"), fs::path("./secret.key"));
  EXPECT_EQ(service::key_file_path("sqlite:kestrune.db"), fs::path("./secret.key"));
}

// Everything a start writes into the database, as text.
std::string database_state(const fs::path& db) {
  auto pool = storage::Pool::open("sqlite:" + db.string());
  auto lease = pool.acquire();
  auto& d = lease.db();
  return storage::testing::render_rows(d, "SELECT id, name FROM companies ORDER BY id") + "\n" +
         storage::testing::render_rows(d, "SELECT COUNT(*) FROM settings") + "\n" +
         storage::testing::render_rows(d, "SELECT id, name FROM dunning_levels ORDER BY id") + "\n" +
         storage::testing::render_rows(d, "SELECT username, password_hash FROM users") + "\n" +
         storage::testing::render_rows(d, "SELECT COUNT(*) FROM schema_migrations");
}

TEST(Startup, SecondStartChangesNothing) {
  storage::testing::TempDir dir;
  const int port = free_port();
  // Both runs share one directory and one environment, so the second finds the database and key of
  // the first.
  const Env env{{"KESTRUNE_PORT", std::to_string(port)}};
  const std::string listening = "Kestrune luistert op http://127.0.0.1:" + std::to_string(port);
  auto first = run_binary(dir.path(), env, listening);
  ASSERT_NE(first.out.find(listening), std::string::npos) << first.out << first.err;
  // With no password configured, the first start generates one and prints it. The second must not
  // print it again, because the account exists by then.
  EXPECT_NE(first.out.find("wachtwoord '"), std::string::npos);
  const auto db = dir.path() / "data" / "kestrune.db";
  const auto key = read_file(dir.path() / "data" / "secret.key");
  // The key is kept as text of 64 characters. The later comparison matters because data encrypted
  // under a replaced key could no longer be read.
  EXPECT_EQ(key.size(), 64u);
  auto state = database_state(db);

  auto second = run_binary(dir.path(), env, listening);
  ASSERT_NE(second.out.find(listening), std::string::npos) << second.out << second.err;
  EXPECT_EQ(second.out.find("wachtwoord"), std::string::npos) << second.out;
  EXPECT_EQ(database_state(db), state);
  EXPECT_EQ(read_file(dir.path() / "data" / "secret.key"), key);
}

TEST(Startup, ConfiguredAdminPasswordIsNeverShown) {
  storage::testing::TempDir dir;
  const int port = free_port();
  const std::string listening = "Kestrune luistert op http://127.0.0.1:" + std::to_string(port);
  auto run = run_binary(
      dir.path(), {{"KESTRUNE_PORT", std::to_string(port)}, {"KESTRUNE_ADMIN_PASSWORD", "Zeer-Geheim-42"}}, listening);
  // The account line proves that the administrator really was created, without which the missing
  // password below would show nothing.
  EXPECT_NE(run.out.find("admin-account 'admin' aangemaakt"), std::string::npos) << run.out;
  // Both streams are searched, since a password could leak through an error message as well.
  EXPECT_EQ((run.out + run.err).find("Zeer-Geheim-42"), std::string::npos);
}

TEST(Startup, TakenPortWritesManifestThenStops) {
  storage::testing::TempDir dir;
  // Holds the port for the whole run. The address starts zeroed, so the system chooses a free
  // port, and `getsockname` reads back which one it was.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  // No text is awaited: the server cannot bind and has to stop by itself.
  auto run = run_binary(dir.path(), {{"KESTRUNE_PORT", std::to_string(port)}}, "");
  ::close(fd);
  EXPECT_GT(run.exit_status, 0);
  EXPECT_EQ(run.err.rfind("kon adres niet binden: ", 0), 0u) << run.err;
  // The manifest must exist although binding failed, so it is written before the attempt and names
  // the configured port.
  auto manifest = read_file(dir.path() / "nolt" / "kestrune.json");
  EXPECT_NE(manifest.find("\"base_url\": \"http://127.0.0.1:" + std::to_string(port) + "\""), std::string::npos)
      << manifest;
}

TEST(Startup, ServesHealthAndStaticFiles) {
  storage::testing::TempDir dir;
  fs::create_directories(dir.path() / "static");
  // The temporary stream closes at the end of this statement, so the page is completely on disk
  // before the server starts.
  std::ofstream(dir.path() / "static" / "index.html") << "<p>front</p>";
  const int port = free_port();
  const std::string listening = "Kestrune luistert op http://127.0.0.1:" + std::to_string(port);
  // A failed ASSERT inside the lambda leaves only the lambda. The flag is set on its last line and
  // shows that all requests were made.
  bool served = false;
  run_binary(dir.path(), {{"KESTRUNE_PORT", std::to_string(port)}}, listening, [&] {
    httplib::Client client("127.0.0.1", port);
    auto health = client.Get("/api/v1/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body.find(R"({"status":"ok","uptime_secs":)"), 0u) << health->body;
    auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body, "<p>front</p>");
    auto companies = client.Get("/api/v1/companies");
    ASSERT_TRUE(companies);
    // Ordinary mode without a session: the static page and health are open, the company list is
    // not.
    EXPECT_EQ(companies->status, 401);
    served = true;
  });
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace kestrune::api
