#include "api/transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <istream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/container/small_vector.hpp>

#include "core/ascii.hpp"
#include "core/http_status.hpp"
#include "core/log.hpp"
#include "core/spool.hpp"
#include "core/worker_pool.hpp"

namespace kestrune::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Answers that leave the connection go out and the socket is shut for sending; what the
// client still sends is read and dropped this long, so that a close with unread bytes does
// not reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 16 * 1024;
// Bytes of a stream's body read per write.
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kBodyFailure = "Failed to buffer the request body: ";
// The bytes a connection's socket keeps that have not gone out yet. The system would take a
// few megabytes of an answer at once (its send buffer grows with the link), and tell of room
// again only once a third of that had gone: a client reading at 20 KB/s would seem to read
// nothing for over a minute, and each slow client would hold megabytes of the kernel's memory.
// With a low mark a write goes on every time the client takes a few kilobytes, so the write
// deadline counts time without progress.
constexpr int kUnsentLowWater = 128 * 1024;

// Logs what is being thrown (inside a catch block), after `what`.
void log_failure(std::string_view what) {
  const auto log = core::log_target("kestrune_api::transport");
  try {
    throw;
  } catch (const std::exception& e) {
    log->error("{}: {}", what, e.what());
  } catch (...) {
    log->error("{}", what);
  }
}

// The handler's view of its client, set on the worker thread while the handler runs.
thread_local const std::atomic<bool>* current_client_gone = nullptr;

std::string_view as_view(boost::core::string_view s) { return {s.data(), s.size()}; }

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

// The order of an answer's fields: names compared letter by letter, ignoring case.
bool header_order(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(core::ascii_lower(x)) < static_cast<unsigned char>(core::ascii_lower(y));
  });
}

// A field that would end its line early: it could add fields or an answer of its own.
bool breaks_line(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Which of an answer's bodies is sent (see api/answer.hpp).
enum class Body { None, Text, Stream, Produced };

Body body_of(const Answer& a) {
  if (a.content_type.empty()) return Body::None;
  if (a.producer) return Body::Produced;
  if (a.file && a.file_size > 0) return Body::Stream;
  return Body::Text;
}

// A fault in the Content-Length or Transfer-Encoding fields: the body's extent is unknown.
bool is_length_fault(const error_code& ec) {
  return ec == http::error::bad_content_length || ec == http::error::multiple_content_length ||
         ec == http::error::bad_transfer_encoding;
}

}  // namespace

struct HttpTransport::Impl {
  Impl(RequestHandler h, TransportLimits l)
      : handler(std::move(h)),
        limits(l),
        keep_alive("timeout=" + std::to_string(l.idle_timeout.count() / 1000) +
                   ", max=" + std::to_string(l.max_requests_per_connection)),
        workers(l.workers) {
    for (unsigned i = 0; i < std::max(1u, l.io_threads); ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  }

  RequestHandler handler;
  TransportLimits limits;
  std::string keep_alive;  // the Keep-Alive field of every answer that keeps the connection
  // Before the context: its sessions count themselves out when it destroys them.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> running{false};
  // One context per I/O thread, run by that thread alone, and each connection on one of them:
  // an event wakes only the thread of its connection, where threads sharing one context would
  // hand each event on among themselves. The first one also accepts.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::atomic<std::size_t> next_context{0};
  core::WorkerPool workers;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;

  void accept();
  void run(asio::io_context& context);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpTransport::Impl& owner)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        owner_(owner),
        remaining_(owner.limits.max_requests_per_connection) {}
  ~Session() { --owner_.connections; }

  void start() { wait_request(); }

 private:
  const TransportLimits& limits() const { return owner_.limits; }

  // Cancels the pending socket operation after `d`; only the latest arming counts. The
  // deadline is a time kept here: the timer wakes at or before it and, when the deadline has
  // moved on meanwhile, waits again for the new one. Each step of a request moves the deadline
  // later, so a request re-arms no timer (a timer operation takes its context's lock); only a
  // deadline earlier than the timer's wake does.
  void arm(std::chrono::milliseconds d) {
    timed_out_ = false;
    deadline_ = std::chrono::steady_clock::now() + d;
    if (!timer_waiting_ || timer_.expiry() > deadline_) wait_deadline();
  }
  void disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void wait_deadline() {
    const auto generation = ++generation_;
    timer_waiting_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->generation_) return;
      self->timer_waiting_ = false;
      if (self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() < self->deadline_) return self->wait_deadline();
      self->timed_out_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  void close() {
    disarm();
    ++generation_;
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void wait_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().head_limit));
    parser_->body_limit(boost::none);  // bodies are cut by read_body
    fields_.fields = nullptr;
    body_.clear();
    body_.shrink_to_fit();
    cut_ = false;
    if (buffer_.size() > 0) return read_head(0);
    // An idle connection keeps no buffer of its last request.
    buffer_.shrink_to_fit();
    arm(limits().idle_timeout);
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->read_head(n);
    });
  }

  void read_head(std::size_t n) {
    // The deadline covers the whole head, however its bytes are spread out.
    arm(limits().head_deadline);
    head_bytes_ = 0;
    parse_head(n);
  }

  // Parses what the connection's buffer holds and the `n` bytes just read into chunk_. Read
  // bytes are parsed where they are and only what the parser leaves is kept in the buffer:
  // a request that arrives whole needs no buffer of its own.
  //
  // The head is fed to the parser here rather than through async_read_header: the parser
  // takes each whole field off its input, so its own limit bounds one field, not the head.
  // It also throws (std::length_error) for a field longer than its fields can hold.
  void parse_head(std::size_t n) {
    if (n > 0 && buffer_.size() > 0) {
      buffer_.commit(asio::buffer_copy(buffer_.prepare(n), asio::buffer(chunk_, n)));
      n = 0;
    }
    const bool from_chunk = n > 0;
    std::size_t taken = 0;  // of the chunk's bytes
    const auto left = [&] { return from_chunk ? n - taken : buffer_.size(); };
    // What the parser has not taken must outlive chunk_, which the body is read into.
    const auto keep_rest = [&] {
      if (from_chunk && taken < n) {
        buffer_.commit(asio::buffer_copy(buffer_.prepare(n - taken), asio::buffer(chunk_ + taken, n - taken)));
      }
    };
    while (left() > 0) {
      error_code ec;
      std::size_t used = 0;
      try {
        used = parser_->put(from_chunk ? asio::const_buffer(chunk_ + taken, n - taken) : buffer_.data(), ec);
      } catch (const std::length_error&) {
        return refuse(431, "");
      } catch (const std::exception&) {
        return refuse(400, "");
      }
      if (from_chunk) {
        taken += used;
      } else {
        buffer_.consume(used);
      }
      head_bytes_ += used;
      const bool done = parser_->is_header_done();
      if (head_bytes_ > limits().head_limit || (!done && head_bytes_ + left() > limits().head_limit)) {
        fields_.fields = nullptr;  // not this head's: it was never taken in
        return refuse(431, "");
      }
      if (done) {
        keep_rest();
        return on_head({});
      }
      if (ec == http::error::need_more) break;
      if (ec) return on_head(ec);
    }
    keep_rest();
    // The check above keeps the buffer of an unfinished head within the limit and a chunk.
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->parse_head(n);
    });
  }

  void on_head(error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return refuse(431, "");
      if (is_length_fault(ec)) return refuse(400, std::string(kBodyFailure) + ec.message());
      // A malformed head is refused; a client that stopped or ran out of time is dropped.
      const bool malformed = ec.category() == make_error_code(http::error::bad_target).category() &&
                             ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed && !timed_out_) return refuse(400, "");
      return close();
    }

    const auto& head = parser_->get();
    fields_.fields = &head.base();
    if (parser_->is_done()) return dispatch();
    // A declared length that cannot be kept whole is refused before any of it is read.
    if (const auto length = parser_->content_length(); length && *length >= limits().body_keep) {
      return refuse(413, std::string(kBodyFailure) + "length limit exceeded");
    }
    if (head.version() == 11 && fields_.value("Expect") == "100-continue") {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(limits().write_deadline);
      asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->arm(self->limits().body_deadline);
        self->read_body();
      });
      return;
    }
    arm(limits().body_deadline);
    read_body();
  }

  void read_body() {
    auto& b = parser_->get().body();
    b.data = chunk_;
    b.size = sizeof chunk_;
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t got = sizeof chunk_ - parser_->get().body().size;
    const std::size_t room = limits().body_keep - body_.size();
    body_.append(chunk_, std::min(got, room));
    if (got >= room) {
      // Over the limit: the handler sees the cut body; the rest is never read.
      cut_ = true;
      return dispatch();
    }
    if (timed_out_) return refuse(400, std::string(kBodyFailure) + "timed out");
    if (ec) return refuse(400, std::string(kBodyFailure) + ec.message());
    if (parser_->is_done()) return dispatch();
    read_body();
  }

  // The request in hand; an empty one while no head was read whole.
  Request request() const {
    if (fields_.fields == nullptr) return Request{{}, {}, false, fields_, {}};
    const auto& head = parser_->get();
    return Request{as_view(head.method_string()), as_view(head.target()), head.version() == 10, fields_, body_};
  }

  Answer run_handler() {
    try {
      return owner_.handler.handle(request());
    } catch (...) {
      // The handler answers its own failures; one that escapes it is a fault worth a line.
      log_failure("request failed");
      Answer failed;
      failed.status = 500;
      return failed;
    }
  }

  void dispatch() {
    disarm();
    bool runs_inline = false;
    try {
      runs_inline = owner_.handler.runs_inline(request());
    } catch (...) {
      // Not knowing, the request goes to a worker, which is always safe; its handler then
      // meets and answers whatever failed here.
    }
    if (runs_inline) {
      Answer a = run_handler();
      if (body_of(a) != Body::Produced) return answer(std::move(a));
      // A produced body waits on its reader: it is written from a worker, never from here.
      return owner_.workers.post(
          [self = shared_from_this(), a = std::move(a)]() mutable { self->produce(std::move(a)); });
    }
    auto gone = std::make_shared<std::atomic<bool>>(false);
    watch_client(gone);
    owner_.workers.post([self = shared_from_this(), gone] {
      current_client_gone = gone.get();
      Answer a = self->run_handler();
      if (body_of(a) == Body::Produced) {
        self->produce(std::move(a));
      } else {
        self->post_answer(std::move(a));
      }
      current_client_gone = nullptr;
    });
  }

  // From a worker: the answer goes out on the connection's own thread.
  void post_answer(Answer a) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), a = std::move(a)]() mutable { self->answer(std::move(a)); });
  }

  // Runs a produced body on the worker thread into a spool, at full speed, so that whatever
  // the producer holds (its read transaction, a pooled connection) ends before any of the
  // answer waits for the client; see transport.hpp for what reaches the client.
  void produce(Answer a) {
    const bool head_only = request().method == "HEAD";
    const std::size_t threshold = limits().stream_threshold;
    auto spool = std::make_shared<core::Spool>(threshold);
    bool long_head = false;  // HEAD of a body that would go out in chunks: its head is all
    BodyWriter writer([&](std::string_view data) {
      if (head_only && spool->size() + data.size() > threshold) {
        long_head = true;
        return false;
      }
      spool->append(data);
      return true;
    });
    std::optional<Answer> instead;
    bool ok = true;
    try {
      a.producer(writer);
      writer.flush();
    } catch (AnswerInstead& e) {
      ok = false;
      instead.emplace(std::move(e.answer));
    } catch (const BodyWriter::Closed&) {
      ok = long_head;
    } catch (...) {
      ok = false;
    }
    a.producer = nullptr;  // this thread is done producing
    a.file.reset();
    if (!ok) {
      a = instead ? std::move(*instead) : Answer{};
      if (!instead) a.status = 500;
      a.producer = nullptr;
      return post_answer(std::move(a));
    }
    if (!long_head && !spool->in_file()) {
      a.body = spool->take_text();
      return post_answer(std::move(a));
    }
    if (long_head) spool.reset();
    asio::post(socket_.get_executor(), [self = shared_from_this(), a = std::move(a), spool]() mutable {
      self->send_spooled(std::move(a), std::move(spool));
    });
  }

  // While the handler runs nothing is read; the socket turning readable with nothing to read
  // (end of stream) or with an error means the client has gone. Bytes of a next request
  // end the watch.
  void watch_client(std::shared_ptr<std::atomic<bool>> gone) {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gone](error_code ec) {
      if (ec) return;
      char c;
      const auto n = ::recv(self->socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *gone = true;
    });
  }

  // A plain-text refusal (or an empty one) before any handler ran; the connection ends.
  void refuse(int status, std::string text) {
    Answer a;
    a.status = status;
    if (!text.empty()) {
      a.content_type = "text/plain; charset=utf-8";
      a.body = std::move(text);
    }
    if (!parser_->is_header_done()) fields_.fields = nullptr;
    force_close_ = true;
    answer(std::move(a));
  }

  bool closes_after(const Request& req) const {
    const auto connection = req.headers.value("Connection");
    return force_close_ || cut_ || remaining_ <= 1 || connection == "close" ||
           (req.http10 && connection != "Keep-Alive");
  }

  // Appends the status line and header fields of `a` to `text`, with the fields the transport
  // adds; `streamed`: a body of unknown length follows in chunks (HTTP/1.0: until the
  // connection closes). The added fields go out among the answer's in their order, after
  // fields of the same name.
  void write_head(const Answer& a, bool streamed, std::string& text) {
    const Request req = request();
    close_after_ = closes_after(req) || (streamed && req.http10);
    const Body body = body_of(a);
    struct Field {
      std::string_view name;
      std::string_view value;
    };
    // The answer's own fields in their order: sorted by insertion, which keeps fields of one
    // name in the order given (an answer has a handful).
    boost::container::small_vector<Field, 8> own;
    const auto take = [&own](std::string_view name, std::string_view value) {
      if (breaks_line(name) || breaks_line(value)) return;
      auto at = own.end();
      while (at != own.begin() && header_order(name, std::prev(at)->name)) --at;
      own.insert(at, Field{name, value});
    };
    for (const auto& [name, value] : a.headers) take(name, value);
    if (body != Body::None) take("Content-Type", a.content_type);
    const auto has = [&own](std::string_view name) {
      return std::any_of(own.begin(), own.end(), [name](const Field& f) { return core::ascii_iequals(f.name, name); });
    };

    // In the order of their names.
    std::array<Field, 6> added;
    std::size_t count = 0;
    const auto add = [&](std::string_view name, std::string_view value) { added[count++] = {name, value}; };
    if (req.method == "HEAD" && !has("Accept-Ranges")) add("Accept-Ranges", "bytes");
    if (close_after_) add("Connection", "close");
    char length[24];
    if (!streamed && !has("Content-Length")) {
      const std::uint64_t n = body == Body::Stream ? a.file_size : body == Body::Text ? a.body.size() : 0;
      const char* end = std::to_chars(length, length + sizeof length, n).ptr;
      add("Content-Length", std::string_view(length, static_cast<std::size_t>(end - length)));
    }
    if (!close_after_) add("Keep-Alive", owner_.keep_alive);
    if (streamed && !req.http10) add("Transfer-Encoding", "chunked");
    // No answer is to be read as another type than it says (an uploaded logo as a page).
    add("X-Content-Type-Options", "nosniff");

    const auto field = [&text](std::string_view name, std::string_view value) {
      text += name;
      text += ": ";
      text += value;
      text += "\r\n";
    };
    text += "HTTP/1.1 ";
    text += std::to_string(a.status);
    text += ' ';
    text += core::reason_phrase(a.status);
    text += "\r\n";
    std::size_t next = 0;
    for (const auto& [name, value] : own) {
      for (; next < count && header_order(added[next].name, name); ++next) field(added[next].name, added[next].value);
      field(name, value);
    }
    for (; next < count; ++next) field(added[next].name, added[next].value);
    text += "\r\n";
  }

  void answer(Answer a) {
    sending_ = std::move(a);
    spool_.reset();
    head_out_.clear();
    write_head(sending_, false, head_out_);
    const bool send_body = request().method != "HEAD";
    const Body body = body_of(sending_);
    provided_ = 0;
    provide_ = send_body && body == Body::Stream;
    body_size_ = sending_.file_size;
    chunked_ = false;
    // The head and the body leave in one write from where they are; the body is not copied.
    const std::array<asio::const_buffer, 2> parts{
        asio::buffer(head_out_), send_body && body == Body::Text ? asio::buffer(sending_.body) : asio::const_buffer()};
    write_out(parts);
  }

  // A produced body past the threshold, from its spool (none: HEAD, the head alone): in chunks,
  // or to HTTP/1.0 as it is until the connection closes.
  void send_spooled(Answer a, std::shared_ptr<core::Spool> spool) {
    sending_ = std::move(a);
    spool_ = std::move(spool);
    head_out_.clear();
    write_head(sending_, true, head_out_);
    provided_ = 0;
    provide_ = spool_ != nullptr;
    body_size_ = spool_ ? spool_->size() : 0;
    chunked_ = !request().http10;
    write_out(asio::buffer(head_out_));
  }

  // The client is dropped once a write has made no progress for the write deadline, however
  // long the whole write takes while it reads on. Asio's own condition would also hand the
  // socket at most 64 KiB per write call, so that a large answer would take a round through
  // the I/O loop per 64 KiB; this one offers all that is left.
  template <class Buffers>
  void write_out(const Buffers& buffers) {
    arm(limits().write_deadline);
    const auto progress = [this](const error_code& ec, std::size_t) -> std::size_t {
      if (ec) return 0;
      arm(limits().write_deadline);
      return std::numeric_limits<std::size_t>::max();
    };
    asio::async_write(socket_, buffers, progress, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      if (self->provide_ && self->provided_ < self->body_size_) return self->provide();
      self->finish();
    });
  }

  // The next piece of a body read as it is sent: a stream's (static files, files built for an
  // answer) or a spool's, framed as a chunk when chunked, the last one with the last chunk. It
  // is read here: a local file read of at most one piece.
  void provide() {
    const std::size_t piece = spool_ ? limits().stream_piece : kFileChunk;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, body_size_ - provided_));
    out_.resize(want);
    std::size_t got = 0;
    if (spool_) {
      try {
        got = spool_->read(provided_, out_.data(), want);
      } catch (const std::exception& e) {
        core::log_target("kestrune_api::transport")->error("spooled answer cut short: {}", e.what());
      }
    } else {
      sending_.file->read(out_.data(), static_cast<std::streamsize>(want));
      got = static_cast<std::size_t>(std::max<std::streamsize>(0, sending_.file->gcount()));
    }
    if (got == 0) return close();
    out_.resize(got);
    provided_ += got;
    if (!chunked_) return write_out(asio::buffer(out_));
    const int n = std::snprintf(chunk_head_, sizeof chunk_head_, "%zx\r\n", got);
    const std::string_view tail = provided_ < body_size_ ? "\r\n" : "\r\n0\r\n\r\n";
    const std::array<asio::const_buffer, 3> parts{asio::buffer(chunk_head_, static_cast<std::size_t>(n)),
                                                  asio::buffer(out_), asio::buffer(tail.data(), tail.size())};
    write_out(parts);
  }

  void finish() {
    sending_ = Answer{};
    spool_.reset();
    if (close_after_) return linger();
    --remaining_;
    wait_request();
  }

  void linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLinger);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  HttpTransport::Impl& owner_;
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

  Answer sending_;  // the answer being written: its text or stream
  std::string head_out_;
  std::string out_;
  std::shared_ptr<core::Spool> spool_;  // the body of the answer being written, when spooled
  bool provide_ = false;                // its body is read as it is sent
  bool chunked_ = false;
  std::uint64_t provided_ = 0;
  std::uint64_t body_size_ = 0;
  char chunk_head_[20];
};

}  // namespace

bool client_gone() { return current_client_gone != nullptr && current_client_gone->load(); }

void HttpTransport::Impl::accept() {
  auto& context = *contexts[next_context++ % contexts.size()];
  acceptor->async_accept(context, [this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a moment instead of spinning on the error.
      retry->expires_after(std::chrono::milliseconds(50));
      retry->async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (connections.load() >= limits.max_connections) {
      error_code ignored;
      socket.close(ignored);
    } else {
      ++connections;
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater);
      std::make_shared<Session>(std::move(socket), *this)->start();
    }
    accept();
  });
}

// A throw out of a connection's handler drops that connection (its state goes with the
// handler), never the server.
void HttpTransport::Impl::run(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      log_failure("connection dropped");
    }
  }
}

HttpTransport::HttpTransport(RequestHandler handler, TransportLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpTransport::~HttpTransport() {
  stop();
  // Handlers still running post their answers into the stopped context, which drops them.
  impl_->workers.join();
}

int HttpTransport::bind(const std::string& address, int port) {
  auto fail = [](const error_code& ec) {
    errno = ec.category() == boost::system::system_category() ? ec.value() : EINVAL;
    return -1;
  };
  error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return fail(ec);
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor acceptor(*impl_->contexts.front());
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ip.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  const int bound = acceptor.local_endpoint().port();
  impl_->acceptor.emplace(std::move(acceptor));
  return bound;
}

bool HttpTransport::serve() {
  if (!impl_->acceptor) return false;
  // Each connection is a descriptor: the connection limit needs the hard limit, not the
  // customary soft one of 1024.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  auto& contexts = impl_->contexts;
  impl_->retry.emplace(*contexts.front());
  impl_->accept();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& context : contexts) guards.push_back(asio::make_work_guard(*context));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    threads.emplace_back([this, &context = *contexts[i]] { impl_->run(context); });
  }
  impl_->running = true;
  impl_->run(*contexts.front());
  for (auto& t : threads) t.join();
  impl_->running = false;
  return true;
}

bool HttpTransport::running() const { return impl_->running; }

void HttpTransport::stop() {
  for (auto& context : impl_->contexts) context->stop();
}

}  // namespace kestrune::api
