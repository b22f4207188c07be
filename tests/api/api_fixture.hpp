// Shared helpers of the API tests: an in-process server on 127.0.0.1 (free port) over a
// freshly migrated and seeded database file, sessions made directly in the database, the one
// way of calling it (call, send), and a raw HTTP exchange for what a client library would
// rewrite.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/app_state.hpp"
#include "api/build_router.hpp"
#include "api/server.hpp"
#include "core/time.hpp"
#include "service/database_setup.hpp"
#include "storage/account_store.hpp"
#include "storage/company_store.hpp"
#include "storage/fixture.hpp"
#include "storage/pool.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api::testing {

struct ServerOptions {
  bool single_user = false;
  // Relative to the test's temporary directory.
  std::string static_dir = "static";
  // The production limits unless a test needs a deadline to fire soon, with fewer threads:
  // starting 64 workers cost more than most tests. 16 still serve every request a test sends
  // at once.
  TransportLimits transport{.io_threads = 2, .workers = 16};
  // The application clock; the system clock when empty.
  std::shared_ptr<const core::Clock> clock = nullptr;
};

class TestServer {
 public:
  explicit TestServer(Router router = build_router(), ServerOptions options = {})
      : pool_(storage::Pool::open(dir_.url())) {
    service::prepare_database(pool_);
    auto key = std::make_shared<SecretKey>();
    key->fill(7);
    state_ = std::make_shared<const AppState>(start_state(pool_, key, options.single_user, options.clock));
    server_ = std::make_unique<HttpServer>(state_, std::move(router), StaticFiles(dir_.path() / options.static_dir),
                                           options.transport);
    port_ = server_->bind("127.0.0.1", 0);
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->serve(); });
    // stop() is lost on a server that has not begun to serve yet.
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  const AppState& state() const { return *state_; }
  // Waits until every webhook event raised so far has been delivered or given up.
  void wait_idle() const { state_->work->wait_idle(); }
  const storage::Pool& pool() const { return pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A client that sends paths as given (no encoding of its own).
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    c.set_read_timeout(10, 0);
    return c;
  }

  // Runs `body(tx)` in a write transaction of its own and commits it; answers what `body`
  // answers.
  template <class F>
  decltype(auto) write(F&& body) const {
    return storage::testing::in_write(pool_, std::forward<F>(body));
  }
  // A live session token for a new user; `admin` puts the user in group "Admin".
  std::string session(const std::string& username, bool admin) const {
    std::string token = "tok-" + username;
    write([&](storage::Tx& tx) {
      auto id = storage::insert_user(tx, username, "$argon2id$none", std::nullopt, admin);
      storage::insert_session(tx, token, id,
                              core::format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)));
    });
    return token;
  }

  // Writes one setting row, as the settings routes store it.
  void set_setting(const std::string& company_id, const std::string& key, const std::string& value) const {
    write([&](storage::Tx& tx) { storage::set_setting(tx, company_id, key, value); });
  }
  // The user of a live session, or empty.
  std::optional<std::string> session_user(const std::string& token) const {
    auto tx = pool_.read();
    return storage::session_user(tx, token, core::format_rfc3339(std::chrono::system_clock::now()));
  }

  // A new TCP connection to the server, with a receive buffer of `receive_buffer` bytes when
  // given (a client on a slow link); the caller closes it.
  int connect(int receive_buffer = 0) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed");
    }
    return fd;
  }

  // Sends `request` as it is and returns the whole answer (the server closes after it when
  // the request says "Connection: close").
  std::string raw(const std::string& request) const {
    const int fd = connect();
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < request.size()) {
      auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    while (true) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  // A GET (or another method) of a raw target, with extra header lines.
  std::string raw_get(const std::string& target, const std::string& method = "GET",
                      const std::string& headers = "") const {
    return raw(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
  }

 private:
  storage::testing::TempDir dir_;
  storage::Pool pool_;
  std::shared_ptr<const AppState> state_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// An answer of the test server.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  nlohmann::json json;  // the body parsed; discarded (is_discarded()) when it is no JSON

  // The first value of header `name`; "" when there is none.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The key of an error answer {"error_key": ...}; "" for any other answer.
  std::string error_key() const { return json.is_object() ? json.value("error_key", "") : ""; }
};

// Sends `request` as it is. Throws std::runtime_error when no answer comes, or when an answer
// declared as JSON does not parse.
inline Reply send(const TestServer& server, httplib::Request request) {
  auto client = server.client();
  const std::string what = request.method + " " + request.path;
  auto res = client.send(request);
  if (!res) throw std::runtime_error("no answer to " + what + ": " + httplib::to_string(res.error()));
  Reply reply{res->status, res->body, res->headers, nlohmann::json::parse(res->body, nullptr, false)};
  if (reply.json.is_discarded() && reply.header("Content-Type") == "application/json") {
    throw std::runtime_error("the JSON answer to " + what + " does not parse: " + res->body);
  }
  return reply;
}

// `method` on `target` (sent as written: encode spaces and the like yourself), with `session`
// as x-session-id unless it is empty. A POST or PUT carries `body` as `content_type`, also
// when empty; a GET or DELETE only a body that is not empty.
inline Reply call(const TestServer& server, const std::string& method, const std::string& target,
                  const std::string& session = "", const std::string& body = "",
                  const std::string& content_type = "application/json") {
  httplib::Request request;
  request.method = method;
  request.path = target;
  if (!session.empty()) request.set_header("x-session-id", session);
  if (!body.empty() || method == "POST" || method == "PUT") {
    request.body = body;
    if (!content_type.empty()) request.set_header("Content-Type", content_type);
  }
  return send(server, std::move(request));
}

// Direct reads and writes of a test server's database, for what no route shows.
// The first column of the first row as text, "NULL" for NULL, "NONE" without a row.
inline std::string scalar(const TestServer& server, const std::string& sql) {
  auto lease = server.pool().acquire();
  SQLite::Statement q(lease.db(), sql);
  if (!q.executeStep()) return "NONE";
  return q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString();
}

// Every row of a query, as storage::testing::render_rows writes them.
inline std::string rows(const TestServer& server, const std::string& sql) {
  auto lease = server.pool().acquire();
  return storage::testing::render_rows(lease.db(), sql);
}

// Runs one or more statements.
inline void exec(const TestServer& server, const std::string& sql) {
  auto lease = server.pool().acquire();
  lease.db().exec(sql);
}

// {"error_key": key}, for comparing refusals.
inline nlohmann::json error_key(const std::string& key) { return {{"error_key", key}}; }

// Decodes chunked framing; `complete` tells whether the last chunk arrived.
inline std::string dechunk(const std::string& framed, bool* complete) {
  std::string out;
  std::size_t at = 0;
  *complete = false;
  while (at < framed.size()) {
    const auto eol = framed.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t size = std::stoul(framed.substr(at, eol - at), nullptr, 16);
    if (size == 0) {
      *complete = framed.compare(eol, 4, "\r\n\r\n") == 0 && eol + 4 == framed.size();
      break;
    }
    if (eol + 2 + size + 2 > framed.size()) break;
    out.append(framed, eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return out;
}

// The status code of a raw answer.
inline int raw_status(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }
// The body of a raw answer (after the blank line).
inline std::string raw_body(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace kestrune::api::testing
