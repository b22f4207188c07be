// An answer as the transport writes it (api/transport.hpp): a status, header fields and at
// most one body. The body is, in this order of precedence, what a producer writes, the next
// `file_size` bytes of a stream, or a text; an empty content type means no body at all (and
// no Content-Type). Header fields go out ordered by name (letter by letter, ignoring case),
// fields of one name in the order given; a field whose name or value holds CR or LF is left
// out, so that no text can add fields or an answer of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::api {

// Where a produced body goes: text appended to `out` is handed on in pieces, so that a long
// answer never lies whole in memory (the transport spools it, in a file once it is long).
class BodyWriter {
 public:
  // `sink` takes the next piece; false when no more is wanted (HEAD, once its head is known).
  explicit BodyWriter(std::function<bool(std::string_view)> sink) : sink_(std::move(sink)) {}
  // Thrown from a write when no more is wanted; the producer's work ends there.
  struct Closed {};

  std::string out;
  // Call between items: hands on what `out` holds once it is a piece's worth.
  void item_done() {
    if (out.size() >= kPiece) flush();
  }
  // Hands on whatever `out` holds.
  void flush();

 private:
  static constexpr std::size_t kPiece = 32 * 1024;
  std::function<bool(std::string_view)> sink_;
};

// Writes an answer's body into the writer, after the handler has returned: it holds what it
// needs (captured by value) and runs in its own transaction, which ends before any of the body
// goes out. What it throws becomes the error answer, as a handler's would.
using BodyProducer = std::function<void(BodyWriter&)>;

// What a handler answers.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the body is instead the next `file_size` bytes of this stream (an answer built in a
  // file, a static file from its range's first byte), read as the answer is sent.
  std::shared_ptr<std::istream> file;
  std::uint64_t file_size = 0;
  // Set: the body is what this writes, produced whole on a worker thread before it is sent.
  BodyProducer producer;
};

// Thrown by a producer: `answer` goes out in its place (none of the body has gone out yet).
// Anything else a producer throws is an empty 500.
struct AnswerInstead {
  Answer answer;
};

}  // namespace kestrune::api
