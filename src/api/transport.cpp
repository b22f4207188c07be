// The transport's listener and threads: the acceptor hands each connection to the context of
// the I/O thread that serves the fewest as a Session (api/transport_session.hpp), and a request
// read whole goes to its handler, on that thread or on a worker.
#include "api/transport.hpp"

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
#include "core/socket_calls.hpp"

namespace kestrune::api {

using namespace detail;

namespace {

// The handler's view of its client, set on its thread while it runs: on a worker, the flag
// that the connection's watch sets; on the connection's own I/O thread, which the handler
// holds so that no watch could complete, the socket itself.
struct ClientView {
  const std::atomic<bool>* gone = nullptr;
  core::NativeSocket socket = core::kNoSocket;
};
thread_local ClientView current_client;

}  // namespace

void detail::log_failure(std::string_view what) {
  const auto log = core::log_target(core::kTransportLog);
  try {
    throw;
  } catch (const std::exception& e) {
    log->error("{}: {}", what, e.what());
  } catch (...) {
    log->error("{}", what);
  }
}

bool client_gone() {
  if (current_client.gone != nullptr) return current_client.gone->load();
  return current_client.socket != core::kNoSocket && core::peer_left(current_client.socket);
}

HttpTransport::Impl::Impl(RequestHandler h, TransportLimits l)
    : handler(std::move(h)),
      limits(l),
      keep_alive("timeout=" + std::to_string(l.idle_timeout.count() / 1000) +
                 ", max=" + std::to_string(l.max_requests_per_connection)),
      workers(l.workers) {
  for (unsigned i = 0; i < std::max(1u, l.io_threads); ++i) io.push_back(std::make_unique<IoThread>(i == 0));
}

// The next connection goes to the I/O thread that serves the fewest and, of equals, to one
// that does not accept (only those run a handler for a lone connection). It is counted before
// the thread's mark is read: a thread that has begun such a handler meanwhile is passed over,
// and one that begins it later sees the count. The accepting thread when no other will do.
HttpTransport::Impl::IoThread& HttpTransport::Impl::place() {
  for (std::size_t tries = 0; tries < io.size(); ++tries) {
    IoThread* least = nullptr;
    for (auto it = io.rbegin(); it != io.rend(); ++it) {
      if ((*it)->handling) continue;
      if (least == nullptr || (*it)->connections < least->connections) least = it->get();
    }
    ++least->connections;  // the accepting thread never handles, so there is one
    if (!least->handling) return *least;
    --least->connections;
  }
  ++io.front()->connections;
  return *io.front();
}

void HttpTransport::Impl::accept() {
  IoThread& placed = place();
  acceptor->async_accept(placed.context, [this, &placed](error_code ec, tcp::socket socket) {
    const bool serve = !ec && acceptor->is_open() && connections.load() < limits.max_connections;
    if (!serve) --placed.connections;  // the thread got no connection of this accept
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a moment instead of spinning on the error.
      retry->expires_after(std::chrono::milliseconds(50));
      retry->async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (!serve) {
      error_code ignored;
      socket.close(ignored);
    } else {
      ++connections;
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      keep_unsent_low(socket);
      std::make_shared<Session>(std::move(socket), *this, placed)->start();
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

Session::Session(tcp::socket socket, HttpTransport::Impl& owner, HttpTransport::Impl::IoThread& io)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      owner_(owner),
      io_(io),
      remaining_(owner.limits.max_requests_per_connection) {}

Session::~Session() {
  --owner_.connections;
  --io_.connections;
}

// The request read whole goes to its handler: right here when it waits on nothing or when
// this thread serves no other connection; else on a worker, which may ask client_gone() while
// the connection watches its client.
void Session::dispatch() {
  disarm();
  bool runs_inline = false;
  try {
    runs_inline = owner_.handler.runs_inline(request());
  } catch (...) {
    // Not knowing, the request goes to a worker, which is always safe; its handler then
    // meets and answers whatever failed here.
  }
  if (runs_inline) return answer_here(run_handler());
  if (io_.take_alone()) {
    // Its answer goes out from here, without a hop to a worker and back. Nothing is read
    // while the handler runs: its client_gone() peeks at the socket itself.
    current_client.socket = socket_.native_handle();
    Answer a = run_handler();
    current_client = {};
    io_.handling = false;
    return answer_here(std::move(a));
  }
  auto gone = std::make_shared<std::atomic<bool>>(false);
  watch_client(gone);
  owner_.workers.post([self = shared_from_this(), gone] {
    current_client.gone = gone.get();
    Answer a = self->run_handler();
    if (body_of(a) == Body::Produced) {
      self->produce(std::move(a));
    } else {
      self->post_answer(std::move(a));
    }
    current_client = {};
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

// On the connection's own thread: the answer goes out at once; a produced one is produced on
// a worker, since its producer reads the database.
void Session::answer_here(Answer a) {
  if (body_of(a) != Body::Produced) return answer(std::move(a));
  owner_.workers.post([self = shared_from_this(), a = std::move(a)]() mutable { self->produce(std::move(a)); });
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
    if (!ec && core::peer_left(self->socket_.native_handle())) *gone = true;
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
  tcp::acceptor acceptor(impl_->io.front()->context);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  core::prepare_listener(acceptor.native_handle());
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
  core::raise_descriptor_limit();
  auto& io = impl_->io;
  impl_->retry.emplace(io.front()->context);
  impl_->accept();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& thread : io) guards.push_back(asio::make_work_guard(thread->context));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < io.size(); ++i) {
    threads.emplace_back([this, &context = io[i]->context] { impl_->run(context); });
  }
  impl_->running = true;
  impl_->run(io.front()->context);
  for (auto& t : threads) t.join();
  impl_->running = false;
  return true;
}

bool HttpTransport::running() const { return impl_->running; }

void HttpTransport::stop() {
  for (auto& thread : impl_->io) thread->context.stop();
}

}  // namespace kestrune::api
