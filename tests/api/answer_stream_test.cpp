// Produced answers: read into a spool at full speed, short ones whole before they go out with
// Content-Length, long ones in chunks from a temporary file as it fills, so that a long list
// holds a bounded buffer and a slow client holds nothing of the database.
#include <poll.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/answer.hpp"
#include "api/api_fixture.hpp"
#include "api/invoices_common.hpp"
#include "domain/catalog_csv.hpp"
#include "domain/invoice.hpp"
#include "domain/reports.hpp"
#include "service/catalog.hpp"
#include "service/documents.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"
#include "support/tmpdir_variable.hpp"

// GCC marks an AddressSanitizer build with __SANITIZE_ADDRESS__, clang with
// __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_TEST_ASAN 1
#endif
#endif

#if defined(KESTRUNE_TEST_ASAN)
// From AddressSanitizer's runtime (GCC ships no header of it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kestrune::api::testing {
namespace {

std::string pattern(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// GET /produced/:size answers `size` bytes of pattern() written 1,000 at a time; with the query
// "fail" the producer throws once it has written them.
Router produced_routes() {
  Router router;
  router.get("/produced/:size", [](Ctx& ctx) {
    const std::size_t size = std::stoul(ctx.capture("size"));
    const bool fail = ctx.query == "fail";
    Answer answer = bytes_answer("", "text/plain");
    answer.producer = [size, fail](BodyWriter& w) {
      const std::string text = pattern(size);
      for (std::size_t at = 0; at < size; at += 1000) {
        w.out.append(text, at, 1000);
        w.item_done();
      }
      if (fail) throw std::runtime_error("the store failed");
    };
    return answer;
  });
  return router;
}

struct RawAnswer {
  std::string head;
  std::string body;  // as sent: chunk framing and all
};

RawAnswer split(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, ""};
  return {answer.substr(0, end + 2), answer.substr(end + 4)};
}

bool has_field(const std::string& head, const std::string& field) {
  return head.find("\r\n" + field + "\r\n") != std::string::npos;
}

TEST(AnswerStream, ProducedAnswersAreWholeUpToTheThresholdAndChunkedBeyond) {
  const TestServer server(produced_routes());
  constexpr std::size_t kThreshold = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
  } cases[] = {{"short", 5000, false}, {"at the threshold", kThreshold, false}, {"long", 3 * kThreshold + 500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = split(server.raw_get("/produced/" + std::to_string(c.size)));
    EXPECT_EQ(raw_status(answer.head), 200);
    EXPECT_TRUE(has_field(answer.head, "Content-Type: text/plain"));
    EXPECT_TRUE(has_field(answer.head, "X-Content-Type-Options: nosniff"));
    EXPECT_EQ(has_field(answer.head, "Transfer-Encoding: chunked"), c.chunked);
    EXPECT_EQ(has_field(answer.head, "Content-Length: " + std::to_string(c.size)), !c.chunked);
    if (c.chunked) {
      bool complete = false;
      EXPECT_EQ(dechunk(answer.body, &complete), pattern(c.size));
      EXPECT_TRUE(complete);
    } else {
      EXPECT_EQ(answer.body, pattern(c.size));
    }
  }
}

TEST(AnswerStream, HeadHttp10AndKeepAliveAfterALongAnswer) {
  const TestServer server(produced_routes());
  const std::string big = std::to_string(2 * 1024 * 1024);

  const auto head = split(server.raw_get("/produced/" + big, "HEAD"));
  EXPECT_TRUE(has_field(head.head, "Transfer-Encoding: chunked"));
  EXPECT_EQ(head.body, "");

  // HTTP/1.0 knows no chunks: the body runs until the connection closes.
  const auto old = split(server.raw("GET /produced/" + big + " HTTP/1.0\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(has_field(old.head, "Transfer-Encoding: chunked"));
  EXPECT_TRUE(has_field(old.head, "Connection: close"));
  EXPECT_EQ(old.body, pattern(2 * 1024 * 1024));

  // The connection serves the next request after a chunked answer.
  const auto both = server.raw("GET /produced/" + big + " HTTP/1.1\r\nHost: x\r\n\r\nGET /produced/10 HTTP/1.1\r\n" +
                               "Host: x\r\nConnection: close\r\n\r\n");
  const auto first = split(both);
  const auto end = first.body.find("\r\n0\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const auto second = split(first.body.substr(end + 7));
  EXPECT_EQ(raw_status(second.head), 200);
  EXPECT_EQ(second.body, pattern(10));
}

// Reads from `fd` at most `piece` bytes at a time, pausing `gap` after each, until the server
// closes or `limit` bytes have come: a client on a slow link.
std::string read_slowly(int fd, std::size_t piece, std::chrono::milliseconds gap,
                        std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  std::vector<char> buf(piece);
  while (got.size() < limit) {
    const auto n = ::recv(fd, buf.data(), std::min(piece, limit - got.size()), 0);
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(gap);
  }
  return got;
}

// The body of an answer as sent whole or in chunks; `complete` when it all came.
std::string body_of(const RawAnswer& answer, bool* complete) {
  if (has_field(answer.head, "Transfer-Encoding: chunked")) return dechunk(answer.body, complete);
  const auto at = answer.head.find("Content-Length: ");
  *complete = at != std::string::npos && std::stoul(answer.head.substr(at + 16)) == answer.body.size();
  return answer.body;
}

// The write deadline counts from a write's last progress: a client with a small receive
// buffer that keeps reading gets the whole answer, sent whole or from the spool in chunks,
// though its write takes a few times the deadline; one that reads nothing for longer than
// the deadline is dropped.
TEST(AnswerStream, AClientThatKeepsReadingGetsTheWholeAnswerOneThatStopsIsDropped) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t threshold;
    milliseconds pause;  // before the client reads at all
    milliseconds gap;    // after each piece read
    bool whole;
  } cases[] = {
      {"sent whole, read slowly", 512 * 1024, 1024 * 1024, milliseconds(0), milliseconds(5), true},
      {"in chunks from the spool, read slowly", 512 * 1024, 64 * 1024, milliseconds(0), milliseconds(5), true},
      {"nothing read for a while", 4 * 1024 * 1024, 64 * 1024, milliseconds(1500), milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.transport.write_deadline = milliseconds(300);
    options.transport.stream_threshold = c.threshold;
    const TestServer server(produced_routes(), options);
    const int fd = server.connect(4096);
    const std::string request =
        "GET /produced/" + std::to_string(c.size) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(c.pause);
    const auto answer = split(read_slowly(fd, 16 * 1024, c.gap));
    ::close(fd);
    bool complete = false;
    const auto body = body_of(answer, &complete);
    EXPECT_EQ(complete, c.whole) << body.size();
    if (c.whole) EXPECT_TRUE(body == pattern(c.size));
  }
}

// A long body follows its head as it is produced: the client has the head and the first
// chunks while the producer still writes.
TEST(AnswerStream, ALongBodyFollowsItsHeadWhileItIsProduced) {
  using std::chrono::milliseconds;
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool passed = false;  // the producer has gone on past it
  };
  auto gate = std::make_shared<Gate>();
  constexpr std::size_t kHalf = 128 * 1024;
  Router router;
  router.get("/gated", [gate](Ctx&) {
    Answer answer = bytes_answer("", "text/plain");
    answer.producer = [gate](BodyWriter& w) {
      const std::string text = pattern(2 * kHalf);
      w.out.append(text, 0, kHalf);
      w.flush();
      {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
        gate->passed = true;
      }
      w.out.append(text, kHalf, kHalf);
    };
    return answer;
  });
  ServerOptions options;
  options.transport.stream_threshold = 64 * 1024;
  const TestServer server(std::move(router), options);
  const int fd = server.connect();
  const std::string request = "GET /gated HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

  // The first half comes while the producer waits at the gate.
  std::string got = read_slowly(fd, 16 * 1024, milliseconds(0), kHalf);
  EXPECT_TRUE(has_field(split(got).head, "Transfer-Encoding: chunked"));
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->passed);
  }
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  got += read_slowly(fd, 16 * 1024, milliseconds(0));
  ::close(fd);
  bool complete = false;
  EXPECT_EQ(dechunk(split(got).body, &complete), pattern(2 * kHalf));
  EXPECT_TRUE(complete);
}

// A failure while producing a body, or a spool that cannot be written, is an error answer
// while nothing of the body has gone out: always for a short body, which never needs the
// spool's file, and for HTTP/1.0, which has no chunks. Past the threshold the head goes out
// once the spool's file holds the body so far, and a failure after that ends the chunked body
// without its last chunk: cut short, never to be taken for a whole one.
TEST(AnswerStream, AFailureWhileProducingIsAnErrorAnswerUntilTheHeadIsOutThenCutsTheBodyShort) {
  const TestServer server(produced_routes());
  const std::string missing = (server.dir() / "no-such-dir").string();
  const std::string big = std::to_string(3 * 1024 * 1024);
  enum class Outcome { error, whole, cut };
  struct Case {
    const char* name;
    std::string target;
    std::string version;
    std::string tmpdir;  // empty: the test's own
    Outcome outcome;
  } cases[] = {
      {"short, the producer fails", "/produced/5000?fail", "HTTP/1.1", "", Outcome::error},
      {"long, the producer fails", "/produced/" + big + "?fail", "HTTP/1.1", "", Outcome::cut},
      {"long over HTTP/1.0, the producer fails", "/produced/" + big + "?fail", "HTTP/1.0", "", Outcome::error},
      {"long, nowhere to spool", "/produced/" + big, "HTTP/1.1", missing, Outcome::error},
      {"short, nowhere to spool", "/produced/5000", "HTTP/1.1", missing, Outcome::whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<kestrune::testing::TmpdirVariable> tmpdir;
    if (!c.tmpdir.empty()) tmpdir.emplace(c.tmpdir);
    const auto answer =
        split(server.raw("GET " + c.target + " " + c.version + "\r\nHost: x\r\nConnection: close\r\n\r\n"));
    switch (c.outcome) {
      case Outcome::error:
        EXPECT_EQ(raw_status(answer.head), 500);
        EXPECT_TRUE(has_field(answer.head, "Content-Type: application/json"));
        EXPECT_EQ(answer.body, R"({"error_key":"error.internal"})");
        break;
      case Outcome::whole:
        EXPECT_EQ(raw_status(answer.head), 200);
        EXPECT_EQ(answer.body, pattern(5000));
        break;
      case Outcome::cut: {
        EXPECT_EQ(raw_status(answer.head), 200);
        EXPECT_TRUE(has_field(answer.head, "Transfer-Encoding: chunked"));
        bool complete = true;
        const std::string body = dechunk(answer.body, &complete);
        EXPECT_FALSE(complete);
        EXPECT_EQ(body, pattern(body.size()));
        break;
      }
    }
  }
}

// Memory of the process in bytes: the heap in use where AddressSanitizer keeps freed blocks
// aside (its RSS tells nothing), else the resident set.
std::size_t memory_in_use() {
#if defined(KESTRUNE_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Reads a chunked answer from `fd` without keeping it: its body's SHA-256 and length.
struct Digest {
  std::string sha;
  std::size_t length = 0;
  bool complete = false;  // the last chunk arrived
};

Digest read_chunked(int fd, std::string* head) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Digest digest;
  std::string pending;  // received bytes not yet decoded
  bool in_head = true;
  std::size_t chunk_left = 0;
  bool crlf_next = false;  // a chunk's data ended; its CRLF follows
  bool done = false;
  char buf[64 * 1024];
  while (!done) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    while (!done) {
      if (in_head) {
        const auto end = pending.find("\r\n\r\n");
        if (end == std::string::npos) break;
        *head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        in_head = false;
      } else if (chunk_left > 0) {
        const std::size_t take = std::min(chunk_left, pending.size());
        if (take == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(pending.data()), take);
        digest.length += take;
        chunk_left -= take;
        pending.erase(0, take);
        crlf_next = chunk_left == 0;
      } else {
        if (crlf_next) {
          if (pending.size() < 2) break;
          pending.erase(0, 2);
          crlf_next = false;
        }
        const auto eol = pending.find("\r\n");
        if (eol == std::string::npos) break;
        chunk_left = std::stoul(pending.substr(0, eol), nullptr, 16);
        pending.erase(0, eol + 2);
        if (chunk_left == 0) done = true;
      }
    }
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, out);
  digest.sha.assign(reinterpret_cast<const char*>(out), sizeof out);
  digest.complete = done;
  return digest;
}

Digest digest_of(const std::string& text) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return {std::string(reinterpret_cast<const char*>(out), sizeof out), text.size()};
}

// Makes `count` relations with a street of `street` letters each; answers the raw request of
// their list, closing the connection after it.
std::string long_relation_list(const TestServer& server, const std::string& session, int count, int street) {
  exec(server,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO relations (company_id, id, name, street) SELECT 'default', 'r' || i, 'Relatie ' || i, "
           "replace(hex(zeroblob(" +
           std::to_string(street / 2) + ")), '0', 'x') FROM n");
  return "GET /api/v1/relations HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + "\r\nConnection: close\r\n\r\n";
}

// Clients that stop reading a long list hold no producer of it; a write goes through
// meanwhile, and each client then reads its list whole.
TEST(AnswerStream, ClientsThatStopReadingAListHoldNoWriter) {
  const TestServer server;
  const auto session = server.session("lister", true);
  // About 8 MB of list: twice what the socket buffers of a client that reads nothing take in.
  const std::string request = long_relation_list(server, session, 2000, 4000);
  std::vector<int> readers;
  for (int i = 0; i < 3; ++i) {
    const int fd = server.connect();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  // Nothing is read, so each producer is past its first piece once its answer's head is in.
  for (const int fd : readers) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 120'000), 1);
  }

  const auto t0 = std::chrono::steady_clock::now();
  const auto created = call(server, "POST", "/api/v1/relations", session, R"({"name":"Tijdens het lezen"})");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_LT(took, std::chrono::seconds(5));

  for (const int fd : readers) {
    std::string head;
    const auto list = read_chunked(fd, &head);
    ::close(fd);
    EXPECT_TRUE(has_field(head, "Transfer-Encoding: chunked")) << head;
    EXPECT_TRUE(list.complete);
    EXPECT_GT(list.length, 8'000'000u);
  }
}

// Slow clients (a small receive buffer, a few kilobytes at a time) of a list far longer than
// their buffers, more of them than the pool lends readers, each stopped after its first piece:
// meanwhile every pooled connection can be taken at once, no reader holds a snapshot that keeps
// the WAL from starting over, and a write goes through. Each then reads its whole list, the
// snapshot from before the write.
TEST(AnswerStream, SlowReadersHoldNoConnectionAndEachGetsItsWholeList) {
  const TestServer server;
  const auto session = server.session("lister", true);
  const std::string request = long_relation_list(server, session, 3000, 1200);
  bool whole = false;
  const std::string before = dechunk(split(server.raw(request)).body, &whole);
  ASSERT_TRUE(whole);
  ASSERT_GT(before.size(), 3u * 1024 * 1024);  // past what the system's socket buffers take in
  constexpr int kReaders = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int mid_stream = 0;
  bool go = false;
  std::vector<std::string> answers(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      const int fd = server.connect(4096);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      answers[i] = read_slowly(fd, 4096, std::chrono::milliseconds(2), 64 * 1024);
      {
        std::unique_lock lock(mutex);
        ++mid_stream;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
      }
      answers[i] += read_slowly(fd, 4096, std::chrono::milliseconds(1));
      ::close(fd);
    });
  }
  bool all_mid_stream = false;
  {
    std::unique_lock lock(mutex);
    all_mid_stream = changed.wait_for(lock, std::chrono::seconds(20), [&] { return mid_stream == kReaders; });
  }
  if (all_mid_stream) {
    std::vector<storage::Lease> leases;
    for (std::size_t i = 0; i < storage::Pool::Options{}.max_connections; ++i) {
      leases.push_back(server.pool().acquire());
    }
    SQLite::Statement restart(leases.front().db(), "PRAGMA wal_checkpoint(RESTART)");
    ASSERT_TRUE(restart.executeStep());
    EXPECT_EQ(restart.getColumn(0).getInt(), 0) << "a reader kept the WAL from starting over";
  }
  if (all_mid_stream) {
    const auto created = call(server, "POST", "/api/v1/relations", session, R"({"name":"Tijdens het lezen"})");
    EXPECT_EQ(created.status, 200) << created.body;
  }
  {
    const std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  for (auto& reader : readers) reader.join();
  ASSERT_TRUE(all_mid_stream) << "the readers did not all get their first piece";
  for (const auto& answer : answers) {
    bool complete = false;
    const auto list = dechunk(split(answer).body, &complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(list == before) << list.size() << " bytes";
  }
}

TEST(AnswerStream, TwentyThousandInvoicesListWithFlatMemoryAndTheSameBytes) {
  const TestServer server;
  const auto session = server.session("lister", false);
  exec(server, "INSERT INTO relations (company_id, id, name) VALUES ('default', 'r1', 'Jansen')");
  server.write([](storage::Tx& tx) {
    for (int i = 0; i < 20'000; ++i) {
      domain::Invoice document;
      document.company_id = "default";
      document.id = "inv-" + std::to_string(i);
      document.relation_id = "r1";
      document.issue_date = std::chrono::year{2026} / 3 / 1;
      document.currency = "EUR";
      document.reference = "order " + std::to_string(i);
      for (int nr = 1; nr <= 3; ++nr) {
        domain::InvoiceLine line;
        line.line_nr = nr;
        line.description = "Regel " + std::to_string(nr);
        line.quantity = std::to_string(nr);
        line.unit_price = "12.50";
        document.lines.push_back(line);
      }
      storage::insert_invoice(tx, document);
    }
  });

  // The answer as the unstreamed writer builds it, in one text.
  Digest expected;
  {
    const auto documents = service::list_documents(server.pool(), "default", std::nullopt, std::nullopt);
    ASSERT_EQ(documents.size(), 20'000u);
    expected = digest_of(items_answer(documents, append_document_with_totals).body);
  }
  ASSERT_GT(expected.length, 16u * 1024 * 1024);

  const std::size_t idle = memory_in_use();
  std::atomic<std::size_t> peak{idle};
  std::atomic<bool> reading{true};
  std::thread sampler([&] {
    while (reading) {
      peak = std::max(peak.load(), memory_in_use());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int fd = server.connect();
  const std::string request =
      "GET /api/v1/invoices HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string head;
  const Digest got = read_chunked(fd, &head);
  ::close(fd);
  reading = false;
  sampler.join();

  EXPECT_TRUE(got.complete) << "the last chunk did not arrive";
  EXPECT_TRUE(has_field(head, "Transfer-Encoding: chunked")) << head;
  EXPECT_TRUE(has_field(head, "Content-Type: application/json")) << head;
  EXPECT_EQ(got.length, expected.length);
  EXPECT_TRUE(got.sha == expected.sha);
  EXPECT_LT(peak.load() - idle, 50u * 1024 * 1024) << "idle " << idle << ", peak " << peak.load();
}

// Rows of `count` made by one INSERT ... SELECT over n = 1..count.
void insert_rows(const TestServer& server, int count, const std::string& insert_select) {
  exec(server, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                   ") " + insert_select);
}

// A GET read until the server closes; the wait for the first bytes may be long under a
// sanitizer on a loaded machine, as the exports read most rows before a chunk goes out.
std::string slow_get(const TestServer& server, const std::string& target, const std::string& session) {
  const int fd = server.connect();
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The exports and the bank entries past the threshold: chunked, and the bytes of the writer
// that builds the whole text (the invoices by issue date, equal dates in list order).
TEST(AnswerStream, ExportsAndBankEntriesPastTheThresholdAreChunkedWithTheSameBytes) {
  const TestServer server;
  const auto session = server.session("exporter", false);
  // Names that need quotes and a formula guard; creation times and issue dates that tie.
  insert_rows(server, 12'000,
              "INSERT INTO relations (company_id, id, name, street, city, iban, created_at) SELECT 'default', "
              "printf('r%05d', i), CASE WHEN i % 7 = 0 THEN '=Bedrijf ' || i ELSE 'Bedrijf \"' || i || '\", BV' END, "
              "'Lange Nieuwstraat ' || i, 'Utrecht', 'NL91ABNA04171643' || (i % 100), "
              "printf('2026-01-01 00:00:%02d', i % 3) FROM n");
  insert_rows(server, 14'000,
              "INSERT INTO invoices (company_id, id, number, relation_id, issue_date, due_date, status, created_at) "
              "SELECT 'default', printf('d%05d', i), CASE WHEN i % 10 = 0 THEN NULL ELSE printf('F%05d', i) END, "
              "printf('r%05d', 1 + i % 9000), printf('2026-03-%02d', 1 + (i * 7) % 5), "
              "CASE WHEN i % 3 = 0 THEN NULL ELSE '2026-04-30' END, CASE WHEN i % 10 = 0 THEN 'draft' ELSE 'sent' END, "
              "printf('2026-02-01 10:00:%02d', i % 4) FROM n");
  insert_rows(server, 14'000,
              "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description, quantity, unit_price, vat) "
              "SELECT 'default', printf('d%05d', i), 1, 'Werk', '' || (1 + i % 4), '12.50', "
              "CASE WHEN i % 2 = 0 THEN 'standard' ELSE 'reduced' END FROM n");
  insert_rows(server, 5'000,
              "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) SELECT 'default', 'p' || i, "
              "printf('d%05d', i * 2), '3.10', '2026-03-10' FROM n");
  insert_rows(server, 20'000,
              "INSERT INTO catalog_items (company_id, id, description, unit, unit_price) SELECT 'default', "
              "printf('c%05d', i), 'Artikel ' || i || ', \"groot\"', CASE WHEN i % 2 = 0 THEN 'stuk' END, "
              "'' || i || '.95' FROM n");
  exec(server, "INSERT INTO bank_statements (company_id, id) VALUES ('default', 's1')");
  insert_rows(server, 6'000,
              "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, counterparty_name, "
              "description, status) SELECT 'default', printf('e%05d', i), 's1', 'ref' || i, "
              "printf('2026-03-%02d', 1 + i % 20), '15.13', 'Bedrijf ' || i, 'Factuur F' || printf('%05d', i), "
              "CASE WHEN i % 50 = 1 THEN 'unmatched' ELSE 'ignored' END FROM n");

  std::string invoices;
  std::string relations;
  std::string catalog;
  {
    auto tx = server.pool().read();
    const auto all_relations = storage::list_relations(tx, "default", std::nullopt);
    const auto sums = storage::sum_payments_by_document(tx, "default");
    invoices = domain::invoices_csv(storage::list_invoices(tx, "default", std::nullopt, std::nullopt),
                                    domain::relation_names(all_relations),
                                    [&](const domain::Invoice& document) { return sums.paid_of(document.id); });
    relations = domain::relations_csv(all_relations);
  }
  catalog = domain::write_catalog_csv(service::catalog::list_items(server.pool(), "default", std::nullopt));

  const struct {
    const char* path;
    const std::string* expected;  // null: the bank entries, checked by their items
  } cases[] = {{"/api/v1/export/invoices.csv", &invoices},
               {"/api/v1/export/relations.csv", &relations},
               {"/api/v1/catalog/export.csv", &catalog},
               {"/api/v1/bankimport/entries?status=", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = split(slow_get(server, c.path, session));
    ASSERT_EQ(raw_status(answer.head), 200) << answer.body.substr(0, 300);
    EXPECT_TRUE(has_field(answer.head, "Transfer-Encoding: chunked")) << answer.head;
    bool complete = false;
    const std::string body = dechunk(answer.body, &complete);
    EXPECT_TRUE(complete);
    if (c.expected) {
      EXPECT_TRUE(has_field(answer.head, "Content-Type: text/csv; charset=utf-8")) << answer.head;
      ASSERT_GT(c.expected->size(), 1024u * 1024);
      EXPECT_EQ(body.size(), c.expected->size());
      EXPECT_TRUE(body == *c.expected);
      continue;
    }
    const auto items = nlohmann::json::parse(body).at("items");
    ASSERT_EQ(items.size(), 6'000u);
    int unmatched = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) {
        EXPECT_GE(items[i - 1].at("booked_on"), items[i].at("booked_on"));
      }
      if (items[i].at("status") == "unmatched") {
        ++unmatched;
        EXPECT_FALSE(items[i].at("candidates").empty()) << items[i];
      }
    }
    EXPECT_EQ(unmatched, 120);
  }
}

}  // namespace
}  // namespace kestrune::api::testing
