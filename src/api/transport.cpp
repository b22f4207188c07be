// The transport's listener and threads: the acceptor hands each connection to the next I/O
// thread's context as a Session (api/transport_session.hpp), and a request read whole goes to
// its handler, on that thread or on a worker.
#include "api/transport.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "api/transport_session.hpp"
#include "core/log.hpp"

namespace kestrune::api {

using namespace detail;

namespace {

// The handler's view of its client, set on the worker thread while the handler runs.
thread_local const std::atomic<bool>* current_client_gone = nullptr;

}  // namespace

void detail::log_failure(std::string_view what) {
  const auto log = core::log_target("kestrune_api::transport");
  try {
    throw;
  } catch (const std::exception& e) {
    log->error("{}: {}", what, e.what());
  } catch (...) {
    log->error("{}", what);
  }
}

bool client_gone() { return current_client_gone != nullptr && current_client_gone->load(); }

HttpTransport::Impl::Impl(RequestHandler h, TransportLimits l)
    : handler(std::move(h)),
      limits(l),
      keep_alive("timeout=" + std::to_string(l.idle_timeout.count() / 1000) +
                 ", max=" + std::to_string(l.max_requests_per_connection)),
      workers(l.workers) {
  for (unsigned i = 0; i < std::max(1u, l.io_threads); ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
}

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
      keep_unsent_low(socket);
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

Session::Session(tcp::socket socket, HttpTransport::Impl& owner)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      owner_(owner),
      remaining_(owner.limits.max_requests_per_connection) {}

Session::~Session() { --owner_.connections; }

// The request read whole goes to its handler: right here when it waits on nothing, else on a
// worker, which may ask client_gone() while the connection watches its client.
void Session::dispatch() {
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

Answer Session::run_handler() {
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

// From a worker: the answer goes out on the connection's own thread.
void Session::post_answer(Answer a) {
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), a = std::move(a)]() mutable { self->answer(std::move(a)); });
}

// While the handler runs nothing is read; the socket turning readable with nothing to read
// (end of stream) or with an error means the client has gone. Bytes of a next request
// end the watch.
void Session::watch_client(std::shared_ptr<std::atomic<bool>> gone) {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gone](error_code ec) {
    if (ec) return;
    char c;
    const auto n = ::recv(self->socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *gone = true;
  });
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
