// An answer going out on its connection: its head (the status line, the answer's fields in
// order and those the transport adds), then its body: a text in the same write; a file's read
// piece by piece as it is sent; a produced body spooled on its worker (core/spool.hpp): up to
// the threshold whole first, then sent with Content-Length; past it in chunks from the spool,
// following the producer as it writes (to HTTP/1.0 spooled whole, then sent as it is until the
// connection closes). A write fails only once it has made no progress for the write deadline.
// After the answer the connection waits for its next request, or ends.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/container/small_vector.hpp>

#include "api/transport_session.hpp"
#include "core/ascii.hpp"
#include "core/http_status.hpp"
#include "core/log.hpp"
#include "core/socket_calls.hpp"

namespace kestrune::api::detail {

namespace {

// Answers that leave the connection go out and the socket is shut for sending; what the
// client still sends is read and dropped this long, so that a close with unread bytes does
// not reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
// Bytes of a stream's body read per write.
constexpr std::size_t kFileChunk = 64 * 1024;
// The bytes a connection's socket keeps that have not gone out yet. The system would take a
// few megabytes of an answer at once (its send buffer grows with the link), and tell of room
// again only once a third of that had gone: a client reading at 20 KB/s would seem to read
// nothing for over a minute, and each slow client would hold megabytes of the kernel's memory.
// With a low mark a write goes on every time the client takes a few kilobytes, so the write
// deadline counts time without progress.
constexpr int kUnsentLowWater = 128 * 1024;

// The order of an answer's fields: names compared letter by letter, ignoring case.
bool header_order(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(core::ascii_lower(x)) < static_cast<unsigned char>(core::ascii_lower(y));
  });
}

// A field that would end its line early: it could add fields or an answer of its own.
bool breaks_line(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void keep_unsent_low(tcp::socket& socket) { core::bound_unsent(socket.native_handle(), kUnsentLowWater); }

// Whether the connection ends after the answer to `req`.
bool Session::closes_after(const Request& req) const {
  const auto connection = req.headers.value("Connection");
  return force_close_ || cut_ || remaining_ <= 1 || connection == "close" || (req.http10 && connection != "Keep-Alive");
}

// Appends the status line and header fields of `a` to `text`, with the fields the transport
// adds; `streamed`: a body of unknown length follows in chunks (HTTP/1.0: until the
// connection closes). The added fields go out among the answer's in their order, after
// fields of the same name.
void Session::write_head(const Answer& a, bool streamed, std::string& text) {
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

// An answer with its body in hand (a text or a file's), or none: HEAD sends the head alone.
void Session::answer(Answer a) {
  out_.begin(std::move(a));
  write_head(out_.answer, false, out_.head);
  const bool send_body = request().method != "HEAD";
  const Body body = body_of(out_.answer);
  out_.provide = send_body && body == Body::Stream;
  out_.body_size = out_.answer.file_size;
  // The head and the body leave in one write from where they are; the body is not copied.
  write_out({asio::buffer(out_.head),
             send_body && body == Body::Text ? asio::buffer(out_.answer.body) : asio::const_buffer()});
}

void Feed::produced(std::uint64_t ready) {
  std::function<void()> wake;
  {
    core::MutexLock lock(mutex_);
    state_.ready = ready;
    if (ready >= wake_at_) wake.swap(waiting_);
  }
  if (wake) wake();
}

void Feed::ended(bool failed) {
  std::function<void()> wake;
  {
    core::MutexLock lock(mutex_);
    state_.ended = true;
    state_.failed = failed;
    wake.swap(waiting_);
  }
  if (wake) wake();
}

std::optional<Feed::Next> Feed::next(std::uint64_t sent, std::size_t piece, std::function<void()> wake) {
  core::MutexLock lock(mutex_);
  if (state_.ready > sent || state_.ended) return state_;
  waiting_ = std::move(wake);
  wake_at_ = sent + piece;
  return std::nullopt;
}

// Runs a produced body on the worker thread into a spool, at full speed, so that whatever
// the producer holds (its read transaction, a pooled connection) ends without waiting for the
// client; see transport.hpp for what reaches the client. Once the spool passes the threshold
// (its file made and written), the head goes out and the body follows it as it is produced.
void Session::produce(Answer a) {
  const Request req = request();
  const bool head_only = req.method == "HEAD";
  // HTTP/1.0 has no chunks: a body cut short could not be told from a whole one.
  const bool may_follow = !head_only && !req.http10;
  const std::size_t threshold = limits().stream_threshold;
  auto spool = std::make_shared<core::Spool>(threshold);
  std::shared_ptr<Feed> feed;  // set once the head is on its way
  bool long_head = false;      // HEAD of a body that would go out in chunks: its head is all
  BodyWriter writer([&](std::string_view data) {
    if (head_only && spool->size() + data.size() > threshold) {
      long_head = true;
      return false;
    }
    spool->append(data);
    if (feed) {
      feed->produced(spool->size());
    } else if (may_follow && spool->in_file()) {
      feed = std::make_shared<Feed>();
      feed->produced(spool->size());
      Answer head;
      head.status = a.status;
      head.content_type = a.content_type;
      head.headers = a.headers;
      asio::post(socket_.get_executor(), [self = shared_from_this(), head = std::move(head), spool, feed]() mutable {
        self->send_following(std::move(head), std::move(spool), std::move(feed));
      });
    }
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
    // HttpServer answers its producers' throws itself (AnswerInstead); one that gets here
    // escaped that, and its answer is an empty 500.
    log_failure("produced answer failed");
    ok = false;
  }
  a.producer = nullptr;  // this thread is done producing
  a.file.reset();
  if (feed) {
    // Its head has gone out: the body ends whole, or cut short, without its last chunk, so
    // that the client cannot take it for a whole one.
    if (!ok) core::log_target(core::kTransportLog)->error("produced answer failed after its head: cut short");
    return feed->ended(!ok);
  }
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

// A produced body past the threshold, from its spool (none: HEAD, the head alone): in chunks,
// or to HTTP/1.0 as it is until the connection closes.
void Session::send_spooled(Answer a, std::shared_ptr<core::Spool> spool) {
  out_.begin(std::move(a));
  out_.spool = std::move(spool);
  write_head(out_.answer, true, out_.head);
  out_.provide = out_.spool != nullptr;
  out_.body_size = out_.spool ? out_.spool->size() : 0;
  out_.chunked = !request().http10;
  write_out({asio::buffer(out_.head)});
}

// A produced body past the threshold while it is still being produced: its head, then its
// chunks as the spool holds them (follow).
void Session::send_following(Answer a, std::shared_ptr<core::Spool> spool, std::shared_ptr<Feed> feed) {
  out_.begin(std::move(a));
  out_.spool = std::move(spool);
  out_.feed = std::move(feed);
  write_head(out_.answer, true, out_.head);
  out_.provide = true;
  out_.body_size = std::numeric_limits<std::uint64_t>::max();  // known once the producer ends
  out_.chunked = true;
  write_out({asio::buffer(out_.head)});
}

// The client is dropped once a write has made no progress for the write deadline, however
// long the whole write takes while it reads on. Asio's own condition would also hand the
// socket at most 64 KiB per write call, so that a large answer would take a round through
// the I/O loop per 64 KiB; this one offers all that is left, where a write completes with what
// the system took (core::kLargestWrite).
void Session::write_out(const Pieces& pieces) {
  arm(limits().write_deadline);
  const auto progress = [this](const error_code& ec, std::size_t) -> std::size_t {
    if (ec) return 0;
    arm(limits().write_deadline);
    return core::kLargestWrite;
  };
  asio::async_write(socket_, pieces, progress, [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    if (self->out_.provide && self->out_.provided < self->out_.body_size) return self->provide();
    self->finish();
  });
}

// The next piece of a body read as it is sent: a stream's (static files, files built for an
// answer) or a spool's, framed as a chunk when chunked, the last one with the last chunk. It
// is read here: a local file read of at most one piece.
void Session::provide() {
  if (out_.feed) return follow();
  const std::size_t piece = out_.spool ? limits().stream_piece : kFileChunk;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, out_.body_size - out_.provided));
  out_.piece.resize(want);
  std::size_t got = 0;
  if (out_.spool) {
    try {
      got = out_.spool->read(out_.provided, out_.piece.data(), want);
    } catch (const std::exception&) {
      log_failure("spooled answer cut short");
    }
  } else {
    out_.answer.file->read(out_.piece.data(), static_cast<std::streamsize>(want));
    got = static_cast<std::size_t>(std::max<std::streamsize>(0, out_.answer.file->gcount()));
  }
  if (got == 0) return close();
  out_.piece.resize(got);
  out_.provided += got;
  if (!out_.chunked) return write_out({asio::buffer(out_.piece)});
  const int n = std::snprintf(out_.chunk_head, sizeof out_.chunk_head, "%zx\r\n", got);
  const std::string_view tail = out_.provided < out_.body_size ? "\r\n" : "\r\n0\r\n\r\n";
  write_out({asio::buffer(out_.chunk_head, static_cast<std::size_t>(n)), asio::buffer(out_.piece),
             asio::buffer(tail.data(), tail.size())});
}

// The next chunk of a body still being produced: what the spool holds beyond what has gone
// out, the last chunk once the producer has ended, or the end of the connection if it failed.
// While the producer has written nothing more, the connection waits for it, with no write
// deadline running: the client is not the one that is slow.
void Session::follow() {
  const auto next = out_.feed->next(out_.provided, limits().stream_piece, [self = shared_from_this()] {
    asio::post(self->socket_.get_executor(), [self] { self->follow(); });
  });
  if (!next) return disarm();
  if (next->failed) return close();
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  if (next->ready == out_.provided) {
    out_.body_size = out_.provided;
    return write_out({asio::buffer(kLastChunk.data(), kLastChunk.size())});
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(limits().stream_piece, next->ready - out_.provided));
  out_.piece.resize(want);
  std::size_t got = 0;
  try {
    got = out_.spool->read(out_.provided, out_.piece.data(), want);
  } catch (const std::exception&) {
    log_failure("spooled answer cut short");
  }
  if (got == 0) return close();
  out_.piece.resize(got);
  out_.provided += got;
  const bool last = next->ended && out_.provided == next->ready;
  if (last) out_.body_size = out_.provided;
  const int n = std::snprintf(out_.chunk_head, sizeof out_.chunk_head, "%zx\r\n", got);
  const std::string_view tail = last ? "\r\n0\r\n\r\n" : "\r\n";
  write_out({asio::buffer(out_.chunk_head, static_cast<std::size_t>(n)), asio::buffer(out_.piece),
             asio::buffer(tail.data(), tail.size())});
}

// The answer is out: the connection waits for its next request, or ends.
void Session::finish() {
  out_.reset();
  if (close_after_) return linger();
  --remaining_;
  wait_request();
}

void Session::linger() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(kLinger);
  drain();
}

void Session::drain() {
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->drain();
  });
}

}  // namespace kestrune::api::detail
