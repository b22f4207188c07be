#include "api/server.hpp"

#include <algorithm>
#include <istream>
#include <vector>

#include "api/errors.hpp"
#include "api/session_gate.hpp"
#include "core/rejection.hpp"

namespace kestrune::api {

namespace {

bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::optional<Method> route_method(std::string_view method) {
  if (method == "GET" || method == "HEAD") return Method::Get;
  if (method == "POST") return Method::Post;
  if (method == "PUT") return Method::Put;
  if (method == "DELETE") return Method::Delete;
  return std::nullopt;
}

// Pieces of a file answer read per write.
constexpr std::size_t kFileChunk = 64 * 1024;

void write_answer(Answer answer, httplib::Response& res, std::string_view route = {}) {
  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.producer && !answer.content_type.empty()) {
    // The transport calls the provider on this worker thread and sends what it writes.
    res.set_chunked_content_provider(
        answer.content_type, [producer = std::move(answer.producer), route = std::string(route), &res](
                                 std::size_t, httplib::DataSink& sink) {
          BodyWriter writer([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
          try {
            producer(writer);
            writer.flush();
          } catch (const BodyWriter::Closed&) {
            return false;
          } catch (...) {
            // Before anything went out the transport answers what res now holds (the provider
            // itself, running now, stays in place).
            res.headers.clear();
            write_answer(current_error_answer(route), res);
            return false;
          }
          sink.done();
          return true;
        });
    return;
  }
  if (answer.file && answer.file_size > 0) {
    res.set_content_provider(static_cast<std::size_t>(answer.file_size), answer.content_type,
                             [in = std::move(answer.file)](std::size_t, std::size_t wanted, httplib::DataSink& sink) {
                               // Pieces are asked for in order, so the stream is read straight on.
                               std::vector<char> buf(std::min(wanted, kFileChunk));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               const auto got = in->gcount();
                               if (got <= 0) return false;
                               return sink.write(buf.data(), static_cast<std::size_t>(got));
                             });
    return;
  }
  if (!answer.content_type.empty()) {
    res.set_header("Content-Type", answer.content_type);
    res.body = std::move(answer.body);
  }
}

}  // namespace

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path.empty()) path = "/";
  return {path, query};
}

HttpServer::HttpServer(std::shared_ptr<const AppState> state, Router router, StaticFiles statics,
                       TransportLimits limits)
    : state_(std::move(state)), router_(std::move(router)), statics_(std::move(statics)) {
  limits.body_keep = kBodyLimit + 1;
  RequestHandler handler;
  handler.runs_inline = [this](const RequestHead& req) { return runs_inline(req); };
  handler.handle = [this](const RequestHead& req, std::string_view body, httplib::Response& res) {
    // Only the methods with a body hand it on; a GET's is read for the framing alone.
    handle(req, res, expects_body(req.method) ? body : std::string_view());
  };
  transport_ = std::make_unique<HttpTransport>(std::move(handler), limits);
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& address, int port) { return transport_->bind(address, port); }

bool HttpServer::serve() { return transport_->serve(); }

bool HttpServer::running() const { return transport_->running(); }

void HttpServer::stop() { transport_->stop(); }

bool HttpServer::runs_inline(const RequestHead& req) const {
  auto match = router_.match(split_target(req.target).first);
  // The static files read the local disk alone.
  if (!match) return true;
  auto method = route_method(req.method);
  auto endpoint = method ? match->methods->find(*method) : match->methods->end();
  return endpoint != match->methods->end() && endpoint->second.runs == Runs::Inline;
}

void HttpServer::handle(const RequestHead& req, httplib::Response& res, std::string_view body) const {
  state_->work->note_activity();
  auto [path, query] = split_target(req.target);
  auto match = router_.match(path);
  if (!match) {
    statics_.serve(req.method, req.headers, path, query, res);
    return;
  }
  if (!session_gate_passes(*state_, path, req.headers)) {
    write_answer(unauthorized_answer(), res);
    return;
  }
  auto method = route_method(req.method);
  auto endpoint = method ? match->methods->find(*method) : match->methods->end();
  if (endpoint == match->methods->end()) {
    res.status = 405;
    res.set_header("Allow", allow_header(*match->methods));
    return;
  }

  Ctx ctx{*state_, req.method, path, query, req.headers, body, {}};
  const auto& names = endpoint->second.capture_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto decoded = decode_segment(match->raw_captures[i]);
    if (!decoded) {
      write_answer(rejection_answer(core::Rejection(
                       400, "Invalid URL: Cannot parse `" + std::string(match->raw_captures[i]) + "` to a `String`")),
                   res);
      return;
    }
    ctx.captures.emplace_back(names[i], std::move(*decoded));
  }
  std::string route = std::string(req.method) + " " + endpoint->second.pattern;
  write_answer(run_handler(endpoint->second.handler, ctx, route), res, route);
}

}  // namespace kestrune::api
