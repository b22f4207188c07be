/*
 * Joins the router, the static files and the transport into one HTTP server. The transport gets
 * two callbacks: runs_inline decides whether a request is handled on the I/O thread, and handle
 * builds its answer. handle matches the path first; an unmatched one goes to the static files
 * without passing the session gate, while a matched one passes the gate, the method check and the
 * capture decoding before its handler runs. Both callbacks hold `this`, so the server must stay in
 * place while the transport uses them.
 */
#include "api/server.hpp"

#include "api/errors.hpp"
#include "api/session_gate.hpp"
#include "core/rejection.hpp"

namespace kestrune::api {

namespace {

bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// HEAD finds the GET endpoint, while Ctx keeps the method as received. A method without a value
// here ends in a 405 on a matched path.
std::optional<Method> route_method(std::string_view method) {
  if (method == "GET" || method == "HEAD") return Method::Get;
  if (method == "POST") return Method::Post;
  if (method == "PUT") return Method::Put;
  if (method == "DELETE") return Method::Delete;
  return std::nullopt;
}

// What a producer throws, or the transport's spool beneath its writer (a full disk), is
// answered as a handler's throw would be: nothing of the body has gone out yet.
void answer_failures(Answer& answer, std::string_view route) {
  if (!answer.producer) return;
  // The wrapper owns the producer and a copy of the route, because it runs after handle has
  // returned and its locals are gone.
  answer.producer = [producer = std::move(answer.producer), route = std::string(route)](BodyWriter& writer) {
    try {
      producer(writer);
      // Flushed inside the try, so that a failure to write the remaining text is also turned into
      // an error answer.
      writer.flush();
    } catch (const BodyWriter::Closed&) {
      // Passed on unchanged; this catch must stand before the catch-all, which would make an error
      // answer of it.
      throw;
    } catch (...) {
      throw AnswerInstead{current_error_answer(route)};
    }
  };
}

}  // namespace

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  // Cuts at the first "?" only: "/a?b=1?c" gives "/a" and "b=1?c". Both parts are views into the
  // target.
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path.empty()) path = "/";
  return {path, query};
}

HttpServer::HttpServer(std::shared_ptr<const AppState> state, Router router, StaticFiles statics,
                       TransportLimits limits)
    : state_(std::move(state)), router_(std::move(router)), statics_(std::move(statics)) {
  // Set whatever the caller passed, and before the transport gets the limits: without the extra
  // byte, a body over the limit would look like one exactly at it.
  limits.body_keep = kBodyLimit + 1;
  RequestHandler handler;
  handler.runs_inline = [this](const Request& req) { return runs_inline(req); };
  handler.handle = [this](const Request& req) { return handle(req); };
  transport_ = std::make_unique<HttpTransport>(std::move(handler), limits);
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& address, int port) { return transport_->bind(address, port); }

bool HttpServer::serve() { return transport_->serve(); }

bool HttpServer::running() const { return transport_->running(); }

void HttpServer::stop() { transport_->stop(); }

bool HttpServer::runs_inline(const Request& req) const {
  auto match = router_.match(split_target(req.target).first);
  // The static files read the local disk alone.
  if (!match) return true;
  auto method = route_method(req.method);
  // end() stands both for an unknown method and for one the path does not have; such a request is
  // not inline, so its 405 is made on a worker.
  auto endpoint = method ? match->methods->find(*method) : match->methods->end();
  return endpoint != match->methods->end() && endpoint->second.runs == Runs::Inline;
}

Answer HttpServer::handle(const Request& req) const {
  state_->work->note_activity();
  auto [path, query] = split_target(req.target);
  auto match = router_.match(path);
  if (!match) return statics_.serve(req.method, req.headers, path, query);
  // Comes before the method check, so a caller without a session does not learn which methods a
  // path allows.
  if (!session_gate_passes(*state_, path, req.headers)) return unauthorized_answer();
  auto method = route_method(req.method);
  auto endpoint = method ? match->methods->find(*method) : match->methods->end();
  if (endpoint == match->methods->end()) {
    Answer refused;
    refused.status = 405;
    refused.headers.emplace_back("Allow", allow_header(*match->methods));
    return refused;
  }

  // Only the methods with a body hand it on; a GET's is read for the framing alone.
  const std::string_view body = expects_body(req.method) ? req.body : std::string_view();
  Ctx ctx{*state_, req.method, path, query, req.headers, body, {}};
  const auto& names = endpoint->second.capture_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The two lists run in step: add names one capture for each ":" segment, and match collects
    // one text for each, in the same order. A segment such as "%FF" decodes to invalid UTF-8 and
    // is refused with 400.
    auto decoded = decode_segment(match->raw_captures[i]);
    if (!decoded) {
      return rejection_answer(core::Rejection(
          400, "Invalid URL: Cannot parse `" + std::string(match->raw_captures[i]) + "` to a `String`"));
    }
    ctx.captures.emplace_back(names[i], std::move(*decoded));
  }
  // Built from the pattern, not the path, so requests for different ids share one route text.
  std::string route = std::string(req.method) + " " + endpoint->second.pattern;
  Answer answer = run_handler(endpoint->second.handler, ctx, route);
  answer_failures(answer, route);
  return answer;
}

}  // namespace kestrune::api
