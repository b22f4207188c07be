// HTTP/1.1 serving on our asynchronous transport (api/transport.hpp): every request goes
// through our router (matched on the raw request target), the session gate and the handler;
// a request that matches no route goes to the static files. Bodies are collected by the
// transport and cut one byte past the limit, so that an oversized one is refused with the
// interface's own 413 text by the body reader; a body that does not arrive whole never
// reaches a handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/app_state.hpp"
#include "api/router.hpp"
#include "api/static_files.hpp"
#include "api/transport.hpp"
#include "core/body.hpp"

namespace kestrune::api {

// The one body limit of the interface; the body reader refuses anything longer.
inline constexpr std::size_t kBodyLimit = core::kMaxBodyBytes;

class HttpServer {
 public:
  HttpServer(std::shared_ptr<const AppState> state, Router router, StaticFiles statics, TransportLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on address:port (port 0: any free port). Returns the bound port, or
  // -1 on failure (errno holds the cause).
  int bind(const std::string& address, int port);
  // Accepts and serves connections until stop(); false when serving failed.
  bool serve();
  // True once serve() accepts connections.
  bool running() const;
  // Ends serve(); only once running() holds does it take effect.
  void stop();

 private:
  // Whether the request's route never waits (see Runs); every request that no route matches
  // goes to the static files, which read the local disk alone.
  bool runs_inline(const Request& req) const;
  Answer handle(const Request& req) const;

  std::shared_ptr<const AppState> state_;
  Router router_;
  StaticFiles statics_;
  std::unique_ptr<HttpTransport> transport_;
};

// Splits a request target at the first "?": the raw path ("/" when empty) and the raw query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

}  // namespace kestrune::api
