#include "api/server.hpp"

#include <algorithm>
#include <limits>

#include "api/errors.hpp"
#include "api/session_gate.hpp"
#include "core/rejection.hpp"

namespace kestrune::api {

namespace {

// Worker threads for connections. A keep-alive connection holds one while it is open, so
// there are enough for a few browsers' idle connections beside the working ones.
constexpr std::size_t kWorkerThreads = 64;

bool expects_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A request without Content-Length or chunked coding has no body (the library would wait
// for the connection to close instead).
bool has_body(const httplib::Request& req) {
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  const auto& length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

std::optional<Method> route_method(const std::string& method) {
  if (method == "GET" || method == "HEAD") return Method::Get;
  if (method == "POST") return Method::Post;
  if (method == "PUT") return Method::Put;
  if (method == "DELETE") return Method::Delete;
  return std::nullopt;
}

void write_answer(Answer answer, httplib::Response& res) {
  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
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

HttpServer::HttpServer(std::shared_ptr<const AppState> state, Router router, StaticFiles statics)
    : state_(std::move(state)),
      router_(std::move(router)),
      statics_(std::move(statics)),
      server_(std::make_unique<httplib::Server>()) {
  auto& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);
  // Bodies are cut by us (one byte past the limit), so the library must never refuse first.
  s.set_payload_max_length(std::numeric_limits<std::size_t>::max());

  // Requests without a body are answered before the library looks for a handler of its own.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (expects_body(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    handle(req, res, std::string());
    return httplib::Server::HandlerResponse::Handled;
  });

  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    std::string body;
    bool cut = false;
    if (has_body(req)) {
      reader([&](const char* data, std::size_t length) {
        std::size_t room = kBodyLimit + 1 - body.size();
        body.append(data, std::min(length, room));
        if (length >= room) {
          cut = true;
          return false;
        }
        return true;
      });
    }
    handle(req, res, body);
    // The rest of an oversized body is never read; the connection cannot carry on.
    if (cut) res.set_header("Connection", "close");
  };
  const std::string any = "[\\s\\S]*";
  s.Post(any, with_body);
  s.Put(any, with_body);
  s.Patch(any, with_body);
  s.Delete(any, with_body);
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& address, int port) {
  if (port == 0) return server_->bind_to_any_port(address);
  return server_->bind_to_port(address, port) ? port : -1;
}

bool HttpServer::serve() { return server_->listen_after_bind(); }

bool HttpServer::running() const { return server_->is_running(); }

void HttpServer::stop() { server_->stop(); }

void HttpServer::handle(const httplib::Request& req, httplib::Response& res,
                        const std::string& body) const {
  // The library would cut any answer to a Range header on its own; only the static files
  // serve ranges, and they do so themselves.
  const_cast<httplib::Request&>(req).ranges.clear();

  auto [path, query] = split_target(req.target);
  auto match = router_.match(path);
  if (!match) {
    statics_.serve(req, path, query, res);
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
                       400, "Invalid URL: Cannot parse `" + std::string(match->raw_captures[i]) +
                                "` to a `String`")),
                   res);
      return;
    }
    ctx.captures.emplace_back(names[i], std::move(*decoded));
  }
  std::string route = req.method + " " + endpoint->second.pattern;
  write_answer(run_handler(endpoint->second.handler, ctx, route), res);
}

}  // namespace kestrune::api
