// An answer as the transport writes it (api/transport.hpp): a status, header fields and at
// most one body. The body is, in this order of precedence, what a producer writes, the next
// `file_size` bytes of a stream, or a text; an empty content type means no body at all (and
// no Content-Type). Header fields go out ordered by name (letter by letter, ignoring case),
// fields of one name in the order given; a field whose name or value holds CR or LF is left
// out, so that no text can add fields or an answer of its own. The builders at the end make
// the answers handlers give: JSON, lists, bytes and CSV downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
// needs (captured by value) and runs in its own transaction, which never waits for the client.
// What it throws becomes the error answer, as a handler's would, unless a long body's head
// has gone out already: then the body is cut short (api/transport.hpp).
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

// 200 with the value as compact JSON, "application/json". Objects built as nlohmann::json
// keep their members sorted by name, which is the order every answer is written in.
Answer json_answer(const nlohmann::json& value, int status = 200);
// 200 with {"id": id, "status": status}: how a write route names what it changed.
Answer status_answer(const std::string& id, std::string_view status);
// 200 with JSON text already written in that form, "application/json".
Answer json_text_answer(std::string body, int status = 200);
// 200 with {"items":[...]}, each item's text appended by append_item(out, item): a long list
// is written straight into the answer, not through one JSON value per row.
template <class Range, class F>
Answer items_answer(const Range& items, F&& append_item) {
  std::string body = "{\"items\":[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) body += ',';
    const std::size_t before = body.size();
    append_item(body, item);
    if constexpr (std::ranges::sized_range<const Range>) {
      // Items of one list are alike in size: room for all of them after the first spares the
      // copies of a text that doubles as it grows.
      if (first) body.reserve(before + (body.size() - before + 1) * std::ranges::size(items) * 5 / 4 + 2);
    }
    first = false;
  }
  body += "]}";
  return json_text_answer(std::move(body));
}
// 200 with {"items":[...]} like items_answer, produced while `visit` calls its callback with
// each item in turn (a list read row by row): memory stays flat however long the list is.
template <class Visit, class F>
Answer items_stream(Visit visit, F append_item) {
  Answer a = json_text_answer(std::string());
  a.producer = [visit = std::move(visit), append_item = std::move(append_item)](BodyWriter& w) {
    w.out += "{\"items\":[";
    bool first = true;
    visit([&](const auto& item) {
      if (!first) w.out += ',';
      append_item(w.out, item);
      first = false;
      w.item_done();
    });
    w.out += "]}";
  };
  return a;
}
// An answer of raw bytes (a PDF, a CSV file, an image).
Answer bytes_answer(std::string body, std::string content_type);
// A CSV download: "text/csv; charset=utf-8", then Content-Disposition "attachment;
// filename=" with the name in double quotes (not escaped: callers pass fixed names).
Answer csv_answer(std::string body, const std::string& filename);
// The same download produced piece by piece: `write(emit)` hands each piece of the text to
// emit(std::string_view) as it is read.
template <class Write>
Answer csv_stream(Write write, const std::string& filename) {
  Answer a = csv_answer(std::string(), filename);
  a.producer = [write = std::move(write)](BodyWriter& w) {
    write([&](std::string_view piece) {
      w.out += piece;
      w.item_done();
    });
  };
  return a;
}

}  // namespace kestrune::api
