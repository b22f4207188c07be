// A connection's deadlines, and a request read off it: the head fed to Beast's parser under the
// head deadline and size limit, Expect: 100-continue answered, the body collected under the
// body deadline and cut past its limit, and the refusals of what cannot be read (400, 413, 431).
#include <algorithm>
#include <stdexcept>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "api/transport_session.hpp"

namespace kestrune::api::detail {

namespace {

constexpr const char* kBodyFailure = "Failed to buffer the request body: ";

// A fault in the Content-Length or Transfer-Encoding fields: the body's extent is unknown.
bool is_length_fault(const error_code& ec) {
  return ec == http::error::bad_content_length || ec == http::error::multiple_content_length ||
         ec == http::error::bad_transfer_encoding;
}

}  // namespace

// Cancels the pending socket operation after `d`; only the latest arming counts. The
// deadline is a time kept here: the timer wakes at or before it and, when the deadline has
// moved on meanwhile, waits again for the new one. Each step of a request moves the deadline
// later, so a request re-arms no timer (a timer operation takes its context's lock); only a
// deadline earlier than the timer's wake does.
void Session::arm(std::chrono::milliseconds d) {
  timed_out_ = false;
  deadline_ = std::chrono::steady_clock::now() + d;
  if (!timer_waiting_ || timer_.expiry() > deadline_) wait_deadline();
}

void Session::wait_deadline() {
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

// Ends the connection at once, whatever it was waiting for.
void Session::close() {
  disarm();
  ++generation_;
  timer_.cancel();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

// A next request: at once from bytes the connection holds already, else under the idle timeout.
void Session::wait_request() {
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

void Session::read_head(std::size_t n) {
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
void Session::parse_head(std::size_t n) {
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

void Session::on_head(error_code ec) {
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

void Session::read_body() {
  auto& b = parser_->get().body();
  b.data = chunk_;
  b.size = sizeof chunk_;
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
}

void Session::on_body(error_code ec) {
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
Request Session::request() const {
  if (fields_.fields == nullptr) return Request{{}, {}, false, fields_, {}};
  const auto& head = parser_->get();
  return Request{as_view(head.method_string()), as_view(head.target()), head.version() == 10, fields_, body_};
}

// A plain-text refusal (or an empty one) before any handler ran; the connection ends.
void Session::refuse(int status, std::string text) {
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

}  // namespace kestrune::api::detail
