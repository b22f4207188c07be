// The transport under hostile clients, over raw sockets on 127.0.0.1: deadlines, the head
// limit, bodies that never arrive whole, conflicting lengths, slow clients that must not hold
// up anyone else, and the fields of an answer's head.
#include "api/transport.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/answer.hpp"
#include "api/api_fixture.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;
using testing::raw_body;
using testing::raw_status;
using testing::TestServer;
using Ms = std::chrono::milliseconds;

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse before all is sent
    sent += static_cast<std::size_t>(n);
  }
}

struct Exchange {
  std::string answer;  // everything read until the server closed
  Ms closed_after{};   // from the last byte sent until the close
  bool closed = false;
};

// Reads from `fd` until the server closes (at most `wait`), then closes it.
Exchange read_until_closed(int fd, Ms wait) {
  const auto t0 = std::chrono::steady_clock::now();
  Exchange out;
  char buf[4096];
  while (std::chrono::steady_clock::now() - t0 < wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.answer.append(buf, static_cast<std::size_t>(n));
  }
  out.closed_after = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
  ::close(fd);
  return out;
}

// Sends `bytes`, half-closes when `half_close`, then reads until the server closes (at most
// `wait`).
Exchange exchange(const TestServer& server, const std::string& bytes, bool half_close, Ms wait = 5000ms) {
  const int fd = server.connect();
  send_all(fd, bytes);
  if (half_close) ::shutdown(fd, SHUT_WR);
  return read_until_closed(fd, wait);
}

testing::ServerOptions short_deadlines() {
  testing::ServerOptions options;
  options.transport.head_deadline = 400ms;
  options.transport.body_deadline = 400ms;
  return options;
}

std::string relation_head(const std::string& session, const std::string& framing) {
  return "POST /api/v1/relations HTTP/1.1\r\nHost: 127.0.0.1\r\nx-session-id: " + session +
         "\r\nContent-Type: application/json\r\n" + framing + "\r\n";
}

int relation_count(const TestServer& server) {
  auto lease = server.pool().acquire();
  SQLite::Statement q(lease.db(), "SELECT COUNT(*) FROM relations");
  q.executeStep();
  return q.getColumn(0).getInt();
}

struct LimitCase {
  const char* name;
  std::string framing;  // header lines that frame the body
  std::string body;     // what is sent of it
  bool half_close;      // the client stops sending (else it waits)
  int status;           // 0: closed without an answer
  const char* body_prefix;
  std::size_t head_limit = TransportLimits{}.head_limit;
};

// 700 fields of 100 bytes each: every one far under the head limit, together over it.
std::string many_fields() {
  std::string out;
  for (int i = 0; i < 700; ++i) {
    std::string field = "X-Fill-" + std::to_string(1000 + i) + ": ";
    out += field + std::string(98 - field.size(), 'f') + "\r\n";
  }
  return out;
}

const LimitCase kLimits[] = {
    {"short_content_length", "Content-Length: 200\r\n", R"({"name":"TRUNC-A"})", true, 400,
     "Failed to buffer the request body: "},
    {"claimed_2gb_then_silence", "Content-Length: 2000000000\r\n", R"({"name":"TRUNC-B"})", false, 413,
     "Failed to buffer the request body: length limit exceeded"},
    {"claimed_one_past_the_limit", "Content-Length: 2097153\r\n", R"({"name":"TRUNC-J"})", false, 413,
     "Failed to buffer the request body: length limit exceeded"},
    {"chunked_without_last_chunk", "Transfer-Encoding: chunked\r\n", "12\r\n{\"name\":\"TRUNC-C\"}\r\n", true, 400,
     "Failed to buffer the request body: "},
    {"chunk_size_not_hex", "Transfer-Encoding: chunked\r\n", "zz\r\n{\"name\":\"TRUNC-D\"}\r\n0\r\n\r\n", false, 400,
     "Failed to buffer the request body: "},
    {"negative_length", "Content-Length: -18\r\n", R"({"name":"TRUNC-E"})", false, 400,
     "Failed to buffer the request body: "},
    {"unparsable_length", "Content-Length: 18x\r\n", R"({"name":"TRUNC-F"})", false, 400,
     "Failed to buffer the request body: "},
    {"conflicting_lengths", "Content-Length: 18\r\nContent-Length: 5\r\n", R"({"name":"TRUNC-G"})", false, 400,
     "Failed to buffer the request body: "},
    {"length_and_chunked", "Content-Length: 18\r\nTransfer-Encoding: chunked\r\n",
     "12\r\n{\"name\":\"TRUNC-H\"}\r\n0\r\n\r\n", false, 400, "Failed to buffer the request body: "},
    {"oversized_head", "X-Filler: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 18\r\n",
     R"({"name":"TRUNC-I"})", false, 431, ""},
    {"many_short_fields", many_fields() + "Content-Length: 18\r\n", R"({"name":"TRUNC-K"})", false, 431, ""},
    // A field longer than the parser's fields can hold, under a raised head limit.
    {"field_beyond_its_storage", "X-Filler: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 18\r\n",
     R"({"name":"TRUNC-L"})", false, 431, "", 128 * 1024},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TransportLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransportLimitsTest, RefusedClosedAndNothingStored) {
  const auto& c = GetParam();
  auto options = short_deadlines();
  options.transport.head_limit = c.head_limit;
  TestServer server(build_router(), options);
  const auto session = server.session("admin", true);
  const auto got = exchange(server, relation_head(session, c.framing) + c.body, c.half_close);
  EXPECT_EQ(raw_status(got.answer), c.status) << got.answer;
  EXPECT_TRUE(raw_body(got.answer).starts_with(c.body_prefix)) << got.answer;
  EXPECT_NE(got.answer.find("Connection: close\r\n"), std::string::npos) << got.answer;
  EXPECT_NE(got.answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << got.answer;
  EXPECT_TRUE(got.closed);
  EXPECT_LT(got.closed_after, 300ms);  // at once, not at a deadline
  EXPECT_EQ(relation_count(server), 0);
  auto after = server.client().Get("/api/v1/health");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Table, TransportLimitsTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transport, AWholeBodyIsStoredAndTheConnectionKeptOpen) {
  TestServer server(build_router(), short_deadlines());
  const auto session = server.session("admin", true);
  const std::string body = R"({"name":"WHOLE-A"})";
  const auto got = exchange(server, relation_head(session, "Content-Length: 18\r\n") + body, false, 300ms);
  EXPECT_EQ(raw_status(got.answer), 200) << got.answer;
  EXPECT_NE(got.answer.find("Keep-Alive: timeout=5, max=1000\r\n"), std::string::npos) << got.answer;
  EXPECT_NE(got.answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << got.answer;
  EXPECT_FALSE(got.closed);
  EXPECT_EQ(relation_count(server), 1);
}

// The body deadline (400 ms) runs from the end of the head however the body's bytes are
// spread: each piece comes well within it of the one before, the whole takes several times
// it. Pieces of 17 KiB each fill the transport's 16 KiB read buffer, so that a deadline
// moved on with every read would never pass.
TEST(Transport, ABodyDrippedWithinEveryGapIsRefusedAtTheBodyDeadline) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t piece;
    Ms gap;
  } cases[] = {
      {"a byte at a time", R"({"name":"DRIP-A"})", 1, 100ms},
      {"pieces past the read buffer", R"({"name":"DRIP-B","street":")" + std::string(8 * 17 * 1024 - 29, 's') + R"("})",
       17 * 1024, 200ms},
  };
  TestServer server(build_router(), short_deadlines());
  const auto session = server.session("admin", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = server.connect();
    send_all(fd, relation_head(session, "Content-Length: " + std::to_string(c.body.size()) + "\r\n"));
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    std::thread drip([&] {
      std::unique_lock lock(mutex);
      for (std::size_t at = 0; at < c.body.size() && !answered; at += c.piece) {
        const auto n = std::min(c.piece, c.body.size() - at);
        if (::send(fd, c.body.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        cv.wait_for(lock, c.gap, [&] { return answered; });
      }
    });
    std::string answer;
    char buf[4096];
    for (const auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < 10s;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex);
      answered = true;
    }
    cv.notify_all();
    drip.join();
    ::close(fd);
    EXPECT_EQ(raw_status(answer), 400) << answer.substr(0, 300);
    EXPECT_EQ(raw_body(answer), "Failed to buffer the request body: timed out");
  }
  EXPECT_EQ(relation_count(server), 0);
}

TEST(Transport, ASlowHeadIsClosedAtItsDeadlineAndAnIdleConnectionAtItsTimeout) {
  auto options = short_deadlines();
  options.transport.idle_timeout = 600ms;
  TestServer server(build_router(), options);
  const auto slow = exchange(server, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", false);
  EXPECT_TRUE(slow.closed);
  EXPECT_EQ(slow.answer, "");
  EXPECT_GE(slow.closed_after, 300ms);
  EXPECT_LT(slow.closed_after, 2000ms);

  const auto idle = exchange(server, "", false);
  EXPECT_TRUE(idle.closed);
  EXPECT_GE(idle.closed_after, 500ms);
  EXPECT_LT(idle.closed_after, 2000ms);
}

// The connection's deadline moves from the idle timeout to the head deadline (longer, and
// still running when the idle timeout would have passed) and back to the idle timeout after
// the answer, which must then count, not the head's.
TEST(Transport, AConnectionIdleAfterItsAnswerIsClosedAtTheIdleTimeout) {
  testing::ServerOptions options;
  options.transport.idle_timeout = 600ms;
  options.transport.head_deadline = 3000ms;
  TestServer server(build_router(), options);
  const int fd = server.connect();
  std::this_thread::sleep_for(400ms);
  send_all(fd, "GET /api/v1/health HTTP/1.1\r\n");
  std::this_thread::sleep_for(400ms);
  send_all(fd, "Host: 127.0.0.1\r\n\r\n");
  const auto idle = read_until_closed(fd, 5000ms);
  EXPECT_TRUE(idle.answer.starts_with("HTTP/1.1 200 OK\r\n")) << idle.answer;
  EXPECT_TRUE(idle.closed);
  EXPECT_GE(idle.closed_after, 500ms);
  EXPECT_LT(idle.closed_after, 1800ms);  // the head's deadline would close it after 2600 ms
}

TEST(Transport, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  TestServer server;
  const std::string get = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto got = exchange(server, get + get + "HEAD /api/v1/health HTTP/1.1\r\nConnection: close\r\n\r\n", false);
  EXPECT_TRUE(got.closed);
  std::vector<std::size_t> starts;
  for (auto at = got.answer.find("HTTP/1.1 "); at != std::string::npos; at = got.answer.find("HTTP/1.1 ", at + 1)) {
    starts.push_back(at);
  }
  ASSERT_EQ(starts.size(), 3u) << got.answer;
  const std::string last = got.answer.substr(starts[2]);
  EXPECT_TRUE(last.starts_with("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: "))
      << last;
  EXPECT_TRUE(last.ends_with("\r\n\r\n")) << last;  // HEAD: no body
}

// The answer's own fields as a client reads them from the head: fields of one name in the
// order given, and none whose name or value could end its line early and add a field.
TEST(Transport, TheHeadKeepsFieldsOfOneNameInOrderAndLeavesOutThoseThatBreakALine) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string lines;  // the head's lines between Content-Type and X-Content-Type-Options
  } const cases[] = {
      {"two_links_in_the_order_given",
       {{"Link", "</p/2>; rel=\"next\""}, {"Link", "</p/1>; rel=\"prev\""}},
       "Link: </p/2>; rel=\"next\"\r\nLink: </p/1>; rel=\"prev\"\r\n"},

      {"crlf_in_a_value", {{"Link", "a"}, {"Location", "a\r\nSet-Cookie: evil=1"}}, "Link: a\r\n"},
      {"lone_lf_in_a_value", {{"Link", "a"}, {"Location", "a\nSet-Cookie: evil=1"}}, "Link: a\r\n"},
      {"lone_cr_in_a_name", {{"Link", "a"}, {"Set-Cookie: evil=1\rLocation", "a"}}, "Link: a\r\n"},
  };
  Router router;
  router.get(
      "/fields/:n",
      [&cases](Ctx& ctx) {
        Answer answer = bytes_answer("ok", "text/plain");
        answer.headers = cases[std::stoul(ctx.capture("n"))].fields;
        return answer;
      },
      Runs::Inline);
  TestServer server(std::move(router));
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].name);
    const std::string answer = server.raw_get("/fields/" + std::to_string(n));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n" +
                  cases[n].lines + "X-Content-Type-Options: nosniff\r\n\r\n");
  }
}

TEST(Transport, HealthAnswersQuicklyWhileManyClientsDripTheirHeads) {
  TestServer server;
  std::vector<int> drippers;
  for (int i = 0; i < 200; ++i) drippers.push_back(server.connect());
  std::atomic<bool> done{false};
  std::thread drip([&] {
    const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (std::size_t k = 0; !done; ++k) {
      for (int fd : drippers) ::send(fd, &head[k % head.size()], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(200ms);
  std::vector<Ms> took;
  for (int i = 0; i < 7; ++i) {
    auto client = server.client();
    const auto t0 = std::chrono::steady_clock::now();
    auto res = client.Get("/api/v1/health");
    took.push_back(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  done = true;
  drip.join();
  for (int fd : drippers) ::close(fd);
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[3], 100ms);
}

// The routes with GET /wait, whose handler waits until released; counts the handlers in it.
struct WaitRoute {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  Router router() {
    Router routes = build_router();
    routes.get("/wait", [this](Ctx&) {
      ++inside;
      released.wait();
      return json_text_answer("{}");
    });
    return routes;
  }
};

// Health runs on the I/O thread: with the only worker held by a handler that waits, it still
// answers, and the waiting request gets its answer once released.
TEST(Transport, HealthAnswersWhileEveryWorkerWaits) {
  WaitRoute wait;
  TestServer server(wait.router(), {.transport = {.io_threads = 1, .workers = 1}});
  std::string waited;
  std::thread waiting([&] { waited = server.raw_get("/wait"); });
  while (wait.inside == 0) std::this_thread::sleep_for(1ms);
  const auto health = server.raw_get("/api/v1/health");
  EXPECT_EQ(raw_status(health), 200) << health;
  EXPECT_EQ(raw_status(server.raw_get("/api/v1/auth/mode")), 200);
  EXPECT_EQ(raw_status(server.raw_get("/no-such-file")), 404);
  wait.release.set_value();
  waiting.join();
  EXPECT_EQ(raw_body(waited), "{}");
}

// Whether `done()` holds within `limit`, looked at every millisecond.
template <class F>
bool within(Ms limit, F done) {
  for (const auto t0 = std::chrono::steady_clock::now(); !done();) {
    if (std::chrono::steady_clock::now() - t0 > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A handler that waits may run on the I/O thread that read its request: the other
// connections, also those opened after it, are served on meanwhile.
TEST(Transport, AHandlerThatWaitsHoldsUpOnlyItsOwnConnection) {
  std::atomic<bool> entered{false};
  Router router = build_router();
  router.get("/sleep", [&](Ctx&) {
    entered = true;
    std::this_thread::sleep_for(1s);
    return json_text_answer("{}");
  });
  TestServer server(std::move(router));
  std::string slept;
  std::thread sleeper([&] { slept = server.raw_get("/sleep"); });
  ASSERT_TRUE(within(5s, [&] { return entered.load(); }));
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(raw_status(server.raw_get("/api/v1/health")), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // a held-up one waits out the second
  sleeper.join();
  EXPECT_EQ(raw_body(slept), "{}");
}

// Reads one answer from a kept connection, up to `wait`; "" when it has not come whole by then.
std::string read_answer(int fd, Ms wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::string answer;
  char buf[4096];
  for (;;) {
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = answer.find("Content-Length: ");
      const std::size_t length = at < head_end ? std::stoul(answer.substr(at + 16)) : 0;
      if (answer.size() >= head_end + 4 + length) return answer;
    }
    const auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    answer.append(buf, static_cast<std::size_t>(n));
  }
}

void send_get(int fd, const std::string& target) {
  send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// With two I/O threads, three kept connections are placed on the thread that does not accept,
// the accepting one, and the first again. A handler that waits on the third cannot run on
// that thread, which serves the first too: the first is answered while it waits.
TEST(Transport, AHandlerThatWaitsLeavesAnEarlierConnectionOfItsThreadServed) {
  WaitRoute wait;
  TestServer server(wait.router(), {.transport = {.io_threads = 2, .workers = 2}});
  std::vector<int> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(server.connect());
    send_get(kept.back(), "/api/v1/health");
    EXPECT_EQ(raw_status(read_answer(kept.back(), 5000ms)), 200);  // placed, in this order
  }
  send_get(kept[2], "/wait");
  ASSERT_TRUE(within(5s, [&] { return wait.inside == 1; }));
  // Answered long before the handler ends, which is never until released.
  send_get(kept[0], "/api/v1/health");
  EXPECT_EQ(raw_status(read_answer(kept[0], 3000ms)), 200);
  wait.release.set_value();
  EXPECT_EQ(raw_body(read_answer(kept[2], 5000ms)), "{}");
  for (int fd : kept) ::close(fd);
}

// Handlers that wait hold at most all I/O threads but one; the requests beyond go to the
// workers and run at the same time, and a free thread still answers.
TEST(Transport, HandlersBeyondTheIoThreadsRunOnWorkers) {
  WaitRoute wait;
  TestServer server(wait.router(), {.transport = {.io_threads = 3, .workers = 4}});
  std::vector<std::string> waited(4);
  std::vector<std::thread> clients;
  for (auto& answer : waited) clients.emplace_back([&] { answer = server.raw_get("/wait"); });
  EXPECT_TRUE(within(5s, [&] { return wait.inside == 4; })) << wait.inside;
  EXPECT_EQ(raw_status(server.raw_get("/api/v1/health")), 200);
  wait.release.set_value();
  for (auto& c : clients) c.join();
  for (const auto& answer : waited) EXPECT_EQ(raw_body(answer), "{}");
}

// A handler that waits learns that its client has closed the connection, on an I/O thread
// as on a worker, and that a client waiting for the answer has not.
TEST(Transport, AHandlerThatWaitsSeesWhetherItsClientHasGone) {
  const struct Case {
    const char* name;
    unsigned io_threads;  // 1: no I/O thread to spare, the handler runs on a worker
    bool leaves;
  } cases[] = {
      {"io_thread_client_closes", 2, true},
      {"io_thread_client_waits", 2, false},
      {"worker_client_closes", 1, true},
      {"worker_client_waits", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> entered{false};
    std::atomic<int> saw_gone{-1};
    Router router = build_router();
    router.get("/watch", [&](Ctx&) {
      entered = true;
      saw_gone = within(400ms, client_gone) ? 1 : 0;
      return json_text_answer("{}");
    });
    TestServer server(std::move(router), {.transport = {.io_threads = c.io_threads, .workers = 2}});
    if (c.leaves) {
      const int fd = server.connect();
      send_all(fd, "GET /watch HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_TRUE(within(5s, [&] { return entered.load(); }));
      ::close(fd);
      EXPECT_TRUE(within(5s, [&] { return saw_gone >= 0; }));
      EXPECT_EQ(saw_gone, 1);
    } else {
      EXPECT_EQ(raw_body(server.raw_get("/watch")), "{}");
      EXPECT_EQ(saw_gone, 0);
    }
  }
}

}  // namespace
}  // namespace kestrune::api
