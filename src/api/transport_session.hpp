// The transport's connections (api/transport.hpp), private to its own .cpp files: they alone
// include Asio and Beast, which are slow to compile. Each connection is a `Session`, whose steps
// live by what they do:
//   transport.cpp        accepting connections, the I/O contexts, HttpTransport; a request read
//                        whole handed to its handler, on the I/O thread or on a worker
//   transport_read.cpp   the connection's deadlines; a request's head and body under their
//                        limits, Expect: 100-continue, and the refusals (400, 413, 431)
//   transport_write.cpp  an answer's head; its body, as text, from a file or produced into a
//                        spool and sent whole or in chunks; the write deadline, counted from a
//                        write's last progress; what follows: the next request, or the end
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "api/answer.hpp"
#include "api/headers.hpp"
#include "api/transport.hpp"
#include "core/mutex.hpp"
#include "core/spool.hpp"
#include "core/worker_pool.hpp"

namespace kestrune::api {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Logs what is being thrown (inside a catch block), after `what`.
void log_failure(std::string_view what);

// Keeps the bytes of the socket's answers that have not gone out yet low, so that a write
// makes progress each time the client reads a little (transport_write.cpp says why).
void keep_unsent_low(tcp::socket& socket);

inline std::string_view as_view(boost::core::string_view s) { return {s.data(), s.size()}; }

// The parser's own header fields, read in place.
struct BeastFields final : HeaderView {
  const http::fields* fields = nullptr;
  std::optional<std::string_view> find(std::string_view name) const override {
    if (fields == nullptr) return std::nullopt;
    const auto it = fields->find(boost::core::string_view(name.data(), name.size()));
    if (it == fields->end()) return std::nullopt;
    return as_view(it->value());
  }
};

// A produced body past the threshold, shared by its producer, who is still writing it into
// the spool, and the connection's thread, which sends what the spool holds as it comes.
class Feed {
 public:
  // The producer: the spool holds `ready` bytes now; or it is done, whole or failed.
  void produced(std::uint64_t ready) KESTRUNE_EXCLUDES(mutex_);
  void ended(bool failed) KESTRUNE_EXCLUDES(mutex_);

  struct Next {
    std::uint64_t ready = 0;  // the bytes in the spool
    bool ended = false;       // no more will come
    bool failed = false;      // the body ends cut short
  };
  // The sender, having sent `sent` bytes: what there is, or nothing while no more has come and
  // the producer has not ended; then `wake` runs once, on the producer's thread, when `piece`
  // bytes more have come or the producer ends: a wake-up of the I/O thread costs more than
  // sending a piece, so it is not spent on less.
  std::optional<Next> next(std::uint64_t sent, std::size_t piece, std::function<void()> wake) KESTRUNE_EXCLUDES(mutex_);

 private:
  core::Mutex mutex_;
  Next state_ KESTRUNE_GUARDED_BY(mutex_);
  std::function<void()> waiting_ KESTRUNE_GUARDED_BY(mutex_);
  std::uint64_t wake_at_ KESTRUNE_GUARDED_BY(mutex_) = 0;
};

// The answer a connection is writing and how far it has come: begun by the step that sends it
// (Session::answer, send_spooled, send_following), dropped once it is out. The buffers keep
// their room from one answer to the next.
struct Outgoing {
  Answer answer;                       // its text or stream
  std::shared_ptr<core::Spool> spool;  // its body, when spooled
  std::shared_ptr<Feed> feed;          // set while that body is still being produced
  bool provide = false;                // its body is read as it is sent
  bool chunked = false;
  std::uint64_t provided = 0;
  std::uint64_t body_size = 0;
  std::string head;
  std::string piece;  // the piece of the body in flight
  char chunk_head[20];

  // Drops what the last answer held, also one cut short by a close, and takes `next`.
  void begin(Answer next) {
    reset();
    answer = std::move(next);
  }
  void reset() {
    answer = Answer{};
    spool.reset();
    feed.reset();
    provide = false;
    chunked = false;
    provided = 0;
    body_size = 0;
    head.clear();
    piece.clear();
  }
};

// Which of an answer's bodies is sent (see api/answer.hpp).
enum class Body { None, Text, Stream, Produced };

inline Body body_of(const Answer& a) {
  if (a.content_type.empty()) return Body::None;
  if (a.producer) return Body::Produced;
  if (a.file && a.file_size > 0) return Body::Stream;
  return Body::Text;
}

}  // namespace detail

struct HttpTransport::Impl {
  Impl(RequestHandler h, TransportLimits l);

  // An I/O thread's context and the connections it serves. A request whose handler may wait
  // runs on the thread that read it only while that thread serves no other connection; the
  // acceptor then places no new one on it, so the handler holds up no connection but its own.
  // The first thread accepts and never runs such a handler.
  struct IoThread {
    explicit IoThread(bool accepts) : accepts(accepts), context(1) {}
    const bool accepts;
    // Before the context: its sessions count themselves out when it destroys them.
    std::atomic<std::size_t> connections{0};  // its sessions, and the one being accepted for it
    std::atomic<bool> handling{false};        // it runs a handler that may wait
    boost::asio::io_context context;
    // Whether the thread may run a handler that may wait for its one connection; if so, it
    // gives that back with `handling = false`. The two sides each mark themselves before
    // they look at the other's mark (`place`), so one of them always sees the other.
    bool take_alone() {
      if (accepts) return false;
      handling = true;
      if (connections == 1) return true;
      handling = false;
      return false;
    }
  };

  RequestHandler handler;
  TransportLimits limits;
  std::string keep_alive;  // the Keep-Alive field of every answer that keeps the connection
  // Before the context: its sessions count themselves out when it destroys them.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> running{false};
  // One context per I/O thread, run by that thread alone, and each connection on one of them:
  // an event wakes only the thread of its connection, where threads sharing one context would
  // hand each event on among themselves.
  std::vector<std::unique_ptr<IoThread>> io;
  core::WorkerPool workers;
  std::optional<detail::tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> retry;

  IoThread& place();
  void accept();
  void run(boost::asio::io_context& context);
};

namespace detail {

// One connection, from its acceptance to its close; its handlers run on its context's thread,
// except a request's handler, which may run on a worker, and a produced body, which does.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpTransport::Impl& owner, HttpTransport::Impl::IoThread& io);
  ~Session();

  void start() { wait_request(); }

 private:
  const TransportLimits& limits() const { return owner_.limits; }

  // transport_read.cpp: deadlines.
  void arm(std::chrono::milliseconds d);
  void disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  void wait_deadline();
  void close();

  // transport_read.cpp: the request.
  void wait_request();
  void read_head(std::size_t n);
  void parse_head(std::size_t n);
  void on_head(error_code ec);
  void read_body();
  void on_body(error_code ec);
  Request request() const;
  void refuse(int status, std::string text);

  // transport.cpp: the handler's turn.
  void dispatch();
  Answer run_handler();
  void answer_here(Answer a);
  void post_answer(Answer a);
  void watch_client(std::shared_ptr<std::atomic<bool>> gone);

  // transport_write.cpp: the answer.
  bool closes_after(const Request& req) const;
  void write_head(const Answer& a, bool streamed, std::string& text);
  void answer(Answer a);
  void produce(Answer a);
  void send_spooled(Answer a, std::shared_ptr<core::Spool> spool);
  void send_following(Answer a, std::shared_ptr<core::Spool> spool, std::shared_ptr<Feed> feed);
  // Up to three buffers of one write, left empty where unused.
  using Pieces = std::array<asio::const_buffer, 3>;
  void write_out(const Pieces& pieces);
  void provide();
  void follow();
  void finish();
  void linger();
  void drain();

  static constexpr std::size_t kReadChunk = 16 * 1024;

  tcp::socket socket_;
  asio::steady_timer timer_;
  HttpTransport::Impl& owner_;
  HttpTransport::Impl::IoThread& io_;
  std::size_t remaining_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::uint64_t generation_ = 0;  // of the timer's latest wait
  bool timer_waiting_ = false;
  bool timed_out_ = false;
  std::size_t head_bytes_ = 0;  // of the current head, taken by the parser

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  char chunk_[kReadChunk];
  BeastFields fields_;
  std::string body_;
  bool cut_ = false;
  bool force_close_ = false;
  bool close_after_ = false;

  Outgoing out_;
};

}  // namespace detail

}  // namespace kestrune::api
