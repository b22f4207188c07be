// The HTTP/1.1 transport under HttpServer: connections are read and written asynchronously
// on a few I/O threads, each connection on one of them. A complete request that can wait on
// nothing is answered right there. Any other is handled right there too while its thread
// serves no other connection (and takes none meanwhile), else handed to a bounded pool of
// worker threads, whose answer is posted back to its connection. A client that is slow,
// silent or idle holds a connection slot, never a thread.
//
// A handler reads the request's head where the parser holds it and answers an Answer
// (api/answer.hpp), written with the status line, the answer's fields and those the transport
// adds (Accept-Ranges for HEAD, Keep-Alive or Connection: close, Content-Length), without
// compression, and every answer with X-Content-Type-Options: nosniff: the head and a text
// body go out as separate buffers of one write, a stream's body piece by piece. A head the
// parser cannot take (even where it throws) is refused with 431 or 400.
//
// A produced body (Answer::producer, content type set) is produced whole on a worker thread,
// at full speed, into a spool (core/spool.hpp): memory up to `stream_threshold` bytes, past it
// an unnamed temporary file of the system's temporary directory. So whatever the producer
// holds (its read transaction and pooled connection) never waits for the client, and the
// answer is the producer's one snapshot; the worker is free as soon as it is done. Up to the
// threshold the answer goes out as any other, with Content-Length, once produced. Past it, on
// HTTP/1.1, the head goes out with Transfer-Encoding: chunked as soon as the spool moves to
// its file, and the body follows from the spool, piece by piece, as it is produced; the file
// is gone when the answer ends. HTTP/1.0 waits for the whole body (no length, and the
// connection closes after it). A producer that throws AnswerInstead has that answer sent
// instead, and one that throws anything else (the spool's file included, on a full disk) an
// empty 500, as long as its head has not gone out; after the head the body ends without its
// last chunk and the connection closes, which every client reads as a broken answer. HEAD
// produces only until the body is known to pass the threshold (BodyWriter::Closed), and its
// answer ends after its head.
//
// A client is dropped once an answer's write has made no progress for `write_deadline`,
// however long the whole answer takes while it reads on.
//
// Asio and Beast stay inside the transport's own files; api/transport_session.hpp says which
// part of a connection's work each one holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/answer.hpp"
#include "api/headers.hpp"

namespace kestrune::api {

struct TransportLimits {
  // From a request's first byte until its head is complete; then the connection is closed.
  std::chrono::milliseconds head_deadline{10'000};
  // From the end of the head until the body is complete; then 400 and close.
  std::chrono::milliseconds body_deadline{30'000};
  // A connection without a request waits this long for one.
  std::chrono::milliseconds idle_timeout{5'000};
  // A write of an answer that makes no progress this long (the client reads nothing) drops
  // the client; one that reads on keeps it, however long the answer takes.
  std::chrono::milliseconds write_deadline{30'000};
  // Request line and header fields together; beyond it: 431 and close.
  std::size_t head_limit = 64 * 1024;
  // A body is collected up to this many bytes; a longer one is handed on cut there, and the
  // connection closes after the answer (the rest is never read). A declared Content-Length
  // of this or more is refused with 413 before the body is read.
  std::size_t body_keep = 2 * 1024 * 1024 + 1;
  // Open connections; one beyond is closed as soon as it is accepted.
  std::size_t max_connections = 10'000;
  std::size_t max_requests_per_connection = 1000;
  // A produced body is spooled in memory up to this many bytes and sent whole; a longer one
  // is spooled in a temporary file and sent in chunks of `stream_piece` bytes.
  std::size_t stream_threshold = 1024 * 1024;
  std::size_t stream_piece = 64 * 1024;
  unsigned io_threads = 4;
  unsigned workers = 64;
};

// One request as read, valid until its answer is written.
struct Request {
  std::string_view method;  // as received
  std::string_view target;  // raw, with the query
  bool http10 = false;      // HTTP/1.0 (else 1.1)
  const HeaderView& headers;
  std::string_view body;  // as collected: cut one byte past `body_keep`
};

struct RequestHandler {
  // Whether the request is answered without waiting on anything (no database, no outbound
  // call, no password hash): then `handle` runs on the I/O thread. Else it runs on the I/O
  // thread that read it while that thread serves no other connection and is not the one
  // that accepts (so at most `io_threads` - 1 at a time), otherwise on a worker.
  std::function<bool(const Request& req)> runs_inline;
  // The answer to the request; exceptions become an empty 500.
  std::function<Answer(const Request& req)> handle;
};

// Inside a handler that may wait (`runs_inline` false): true once the client of the request
// being handled has closed or reset its connection, so that long work for it can stop. False
// elsewhere.
bool client_gone();

class HttpTransport {
 public:
  HttpTransport(RequestHandler handler, TransportLimits limits);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds and listens on address:port (port 0: any free port) with the system's largest
  // backlog. Returns the bound port, or -1 on failure (errno holds the cause).
  int bind(const std::string& address, int port);
  // Serves connections until stop(), on the calling thread and io_threads - 1 more; false
  // when it could not start.
  bool serve();
  bool running() const;
  // Ends serve(); safe from any thread, also before serve() begins.
  void stop();

  struct Impl;  // opaque: it holds the Asio state

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::api
