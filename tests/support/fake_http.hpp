// A fake HTTP peer for tests: listens on 127.0.0.1 on a free port in a background thread,
// records every request and answers from a handler. A handler may call hang() to keep the
// client waiting; the wait ends early when the fake is destroyed, so tests never stall.
//
//   kestrune::test::FakeHttp peer([](const httplib::Request&, httplib::Response& res) {
//     res.set_content(R"({"ok":true})", "application/json");
//   });
//   call_something(peer.url("/path"));
//   EXPECT_EQ(peer.requests().at(0).method, "POST");
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrune::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent, query and escapes included
  std::string path;    // the decoded path
  httplib::Headers headers;
  std::string body;

  // Value of the first header of that name (any case), or "" when absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class FakeHttp {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Without a handler every request gets 200 with the body "ok".
  explicit FakeHttp(Handler handler = {}) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { on_request(req, res); };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.Put(".*", serve);
    server_.Patch(".*", serve);
    server_.Delete(".*", serve);
    server_.Options(".*", serve);
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake HTTP server could not bind 127.0.0.1");
    // The socket already listens, so clients may connect before the loop below starts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the loop runs; waiting here keeps the destructor from hanging.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeHttp() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Waits until at least `count` requests have arrived; false when `timeout` ran out first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // For handlers: sleeps for `duration`, or until the fake is being destroyed.
  void hang(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, duration, [&] { return stopping_; });
  }

 private:
  void on_request(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.target, req.path, req.headers, req.body});
      handler = handler_;
    }
    changed_.notify_all();
    if (handler) {
      handler(req, res);
    } else {
      res.status = 200;
      res.set_content("ok", "text/plain");
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace kestrune::test
