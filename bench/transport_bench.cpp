// Requests per second over keep-alive connections: GET /api/v1/health through the whole
// server (router, gate, handler) against a bare Boost.Beast hello-world server with as many
// I/O threads (the anchor) and a hello-world handler on our transport, in the same run. Each
// client thread holds one connection and sends one request at a time. Reported per benchmark:
//   req_per_s   answered requests per second
//   ratio       req_per_s over the anchor's, measured right before in the same iteration
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "raw_http.hpp"

#include "api/app_state.hpp"
#include "api/build_router.hpp"
#include "api/server.hpp"
#include "api/transport.hpp"
#include "storage/company_store.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;
// The server closes a keep-alive connection after its 1,000th request.
constexpr int kPerClient = 1000;

// Sends `count` requests one after the other on one connection; the number answered.
int run_client(int port, int count) {
  bench::RawHttp client(port);
  const std::string request = bench::get_request("/api/v1/health");
  int answered = 0;
  while (answered < count && client.send(request) != 0) ++answered;
  return answered;
}

// Requests per second of one round of all clients.
double round_rate(int port) {
  std::atomic<int> done{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back([&] { done += run_client(port, kPerClient); });
  for (auto& t : clients) t.join();
  if (done != kClients * kPerClient) return 0;
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The anchor: Beast's own asynchronous keep-alive server, the answer written on the I/O
// thread that read the request, as many I/O threads as our transport runs.
class BeastHello {
 public:
  BeastHello() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.listen(asio::socket_base::max_listen_connections);
    accept();
    for (unsigned i = 0; i < api::TransportLimits{}.io_threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~BeastHello() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    void read() {
      req = {};
      http::async_read(socket, buffer, req, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        self->res = {http::status::ok, self->req.version()};
        self->res.set(http::field::content_type, "text/plain");
        self->res.body() = "Hello, world!";
        self->res.keep_alive(self->req.keep_alive());
        self->res.prepare_payload();
        http::async_write(self->socket, self->res, [self](boost::system::error_code ec, std::size_t) {
          if (!ec) self->read();
        });
      });
    }
    asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::string_body> res;
  };

  void accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      s.set_option(asio::ip::tcp::no_delay(true));
      std::make_shared<Connection>(std::move(s))->read();
      accept();
    });
  }

  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// Each iteration runs one round against the anchor, then one against `port`.
void load(benchmark::State& state, int port) {
  BeastHello anchor;
  double rate = 0;
  double anchor_rate = 0;
  for (auto _ : state) {
    const double a = round_rate(anchor.port());
    const double r = round_rate(port);
    if (a == 0 || r == 0) state.SkipWithError("requests went unanswered");
    anchor_rate += a;
    rate += r;
  }
  state.counters["req_per_s"] = rate / static_cast<double>(state.iterations());
  state.counters["ratio"] = anchor_rate > 0 ? rate / anchor_rate : 0;
}

template <class Server>
int start(Server& server, std::thread& thread) {
  const int port = server.bind("127.0.0.1", 0);
  if (port <= 0) throw std::runtime_error("bench server could not bind");
  thread = std::thread([&server] { server.serve(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void BM_HelloWorldOnTheTransport(benchmark::State& state) {
  api::RequestHandler hello;
  hello.runs_inline = [](const api::Request&) { return true; };
  hello.handle = [](const api::Request&) {
    api::Answer answer;
    answer.content_type = "text/plain";
    answer.body = "Hello, world!";
    return answer;
  };
  api::HttpTransport transport(std::move(hello), api::TransportLimits{});
  std::thread thread;
  const int port = start(transport, thread);
  load(state, port);
  transport.stop();
  thread.join();
}

void BM_HealthThroughTheServer(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrune-bench-http-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto pool = storage::Pool::open("sqlite:" + (dir / "kestrune.db").string());
    storage::run_migrations(pool);
    {
      auto tx = pool.write();
      storage::ensure_company(tx, "default", "Mijn bedrijf");
      tx.commit();
    }
    auto key = std::make_shared<core::SecretKey>();
    key->fill(7);
    auto app = std::make_shared<const api::AppState>(api::start_state(pool, key, false));
    api::HttpServer server(app, api::build_router(), api::StaticFiles(dir / "static"));
    std::thread thread;
    const int port = start(server, thread);
    load(state, port);
    server.stop();
    thread.join();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_HelloWorldOnTheTransport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HealthThroughTheServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
