// The webhook queue against fake receivers on 127.0.0.1: every event is delivered or
// accounted for, a full queue makes posts wait rather than drop them, a burst keeps to the
// fixed workers, and a stop ends every thread within one attempt's time limit.
#include "deliver/webhook_queue.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support/fake_http.hpp"
#include "support/gate.hpp"

namespace kestrune::deliver {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::FakeHttp;
using test::Gate;

// The threads of this process now.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The webhook target's lines ("level message") while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    spdlog::drop(core::kWebhookLog);
    spdlog::register_logger(std::make_shared<spdlog::logger>(core::kWebhookLog, sink_));
  }
  ~CapturedLog() { spdlog::drop(core::kWebhookLog); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count(const std::string& part) const {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

WebhookPost event(const FakeHttp& receiver, int n, const std::string& path = "/hook") {
  return {receiver.url(path), R"({"n":)" + std::to_string(n) + "}", "sig"};
}

TEST(WebhookQueue, DeliversEveryEventOnceAndWaitsUntilIdle) {
  FakeHttp receiver;
  WebhookQueue queue({.workers = 3, .timing = {3s, 10ms}});
  for (int n = 0; n < 40; ++n) ASSERT_TRUE(queue.post(event(receiver, n)));
  queue.wait_idle();

  std::set<std::string> bodies;
  for (const auto& request : receiver.requests()) bodies.insert(request.body);
  EXPECT_EQ(receiver.request_count(), 40u);
  EXPECT_EQ(bodies.size(), 40u);
  const WebhookTally tally = queue.tally();
  EXPECT_EQ(tally.delivered, 40u);
  EXPECT_EQ(tally.failed + tally.dropped, 0u);
}

TEST(WebhookQueue, AFailedDeliveryWarnsOnceWithoutTheQuery) {
  CapturedLog log;
  FakeHttp receiver([&](const httplib::Request&, httplib::Response& res) {
    receiver.hang(300ms);
    res.status = 500;
  });
  WebhookQueue queue({.workers = 1, .timing = {3s, 10ms}});
  const auto start = steady_clock::now();
  ASSERT_TRUE(queue.post(event(receiver, 1, "/hook?token=s3cret")));
  EXPECT_LT(steady_clock::now() - start, 200ms);  // well before the first answer
  queue.wait_idle();

  EXPECT_EQ(receiver.request_count(), 3u);
  EXPECT_EQ(queue.tally().failed, 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning webhook delivery to " + receiver.url("/hook") +
                                                  " failed after retries\n"});
}

// The one worker holds the first event and the bound has room for two bodies beside it: the
// fourth post waits for room and the fifth behind it, and both go in, in turn, as the
// receiver answers.
TEST(WebhookQueue, APostThatFindsItFullWaitsForRoomInTurn) {
  Gate gate;
  FakeHttp receiver([&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.status = 200;
  });
  const std::size_t body = event(receiver, 1).body.size();
  WebhookQueue queue({.workers = 1, .capacity_bytes = 2 * body, .timing = {3s, 10ms}});
  ASSERT_TRUE(queue.post(event(receiver, 1)));
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  EXPECT_TRUE(queue.post(event(receiver, 2)));
  EXPECT_TRUE(queue.post(event(receiver, 3)));
  bool fourth = false;
  bool fifth = false;
  std::thread late([&] { fourth = queue.post(event(receiver, 4)); });
  ASSERT_TRUE(queue.wait_for_waiting_posts(1, 5s));
  std::thread later([&] { fifth = queue.post(event(receiver, 5)); });
  ASSERT_TRUE(queue.wait_for_waiting_posts(2, 5s));
  gate.open();
  late.join();
  later.join();
  queue.wait_idle();
  EXPECT_TRUE(fourth && fifth);
  std::vector<std::string> bodies;
  for (const auto& request : receiver.requests()) bodies.push_back(request.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})", R"({"n":4})", R"({"n":5})"}));
  EXPECT_EQ(queue.tally().delivered, 5u);
  EXPECT_EQ(queue.tally().dropped, 0u);
}

// A body larger than the whole bound still goes in, once nothing else waits.
TEST(WebhookQueue, AnEventLargerThanTheBoundGoesInAlone) {
  FakeHttp receiver;
  WebhookQueue queue({.workers = 1, .capacity_bytes = 4, .timing = {3s, 10ms}});
  ASSERT_TRUE(queue.post(event(receiver, 1)));
  ASSERT_TRUE(queue.post(event(receiver, 2)));
  queue.wait_idle();
  EXPECT_EQ(queue.tally().delivered, 2u);
}

// The receiver holds the answer long enough that a wait which ignored the delivery under way
// would return first.
TEST(WebhookQueue, WaitIdleWaitsForTheDeliveryUnderWay) {
  FakeHttp receiver([&](const httplib::Request&, httplib::Response& res) {
    receiver.hang(300ms);
    res.status = 200;
  });
  WebhookQueue queue({.workers = 1, .timing = {3s, 10ms}});
  ASSERT_TRUE(queue.post(event(receiver, 1)));
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));  // taken from the queue, not yet answered
  queue.wait_idle();
  EXPECT_EQ(queue.tally().delivered, 1u);
}

// A thousand events against a receiver that answers after 5 s, with attempts cut off at 1 s,
// posted by one thread that soon waits for room.
TEST(WebhookQueue, ABurstKeepsToTheWorkersAndAStopEndsItWithinOneAttempt) {
  constexpr int kEvents = 1000;
  constexpr std::size_t kWorkers = 4;
  constexpr auto kAttempt = 1s;
  CapturedLog log;
  FakeHttp receiver;
  // The receiver's own threads run before the count is taken.
  ASSERT_TRUE(deliver_webhook_now(receiver.url(), "{}", "sig", {3s, 10ms}));
  receiver.set_handler([&](const httplib::Request&, httplib::Response& res) {
    receiver.hang(5s);
    res.status = 200;
  });
  const int idle = thread_count();

  auto queue = std::make_unique<WebhookQueue>(
      WebhookQueueLimits{.workers = kWorkers, .capacity_bytes = 160, .timing = {kAttempt, 10ms}});
  std::size_t accepted = 0;
  std::thread poster([&] {
    for (int n = 0; n < kEvents; ++n) accepted += queue->post(event(receiver, n)) ? 1 : 0;
  });
  // Every worker is waiting for the receiver now, and the poster for room.
  ASSERT_TRUE(receiver.wait_for_requests(1 + kWorkers, 5s));
  ASSERT_TRUE(queue->wait_for_waiting_posts(1, 5s));
  EXPECT_LE(thread_count(), idle + static_cast<int>(kWorkers) + 1);

  const auto start = steady_clock::now();
  queue->stop();
  const auto took = steady_clock::now() - start;
  EXPECT_LE(took, kAttempt + 500ms) << duration_cast<milliseconds>(took).count() << " ms";
  // The waiting post and every later one are dropped at once.
  poster.join();
  EXPECT_LT(accepted, std::size_t(kEvents));
  // No attempt started after the stop.
  EXPECT_EQ(receiver.request_count(), 1 + kWorkers);

  const WebhookTally tally = queue->tally();
  EXPECT_EQ(tally.delivered + tally.failed + tally.dropped, static_cast<std::uint64_t>(kEvents));
  EXPECT_EQ(log.count("dropped"), tally.dropped);
  EXPECT_EQ(log.count("failed after retries"), tally.failed);
  EXPECT_FALSE(queue->post(event(receiver, kEvents)));

  // Every worker is joined: the count falls back to the idle one (a thread that has just
  // been joined may leave the count a moment later).
  queue.reset();
  for (auto deadline = steady_clock::now() + 2s; thread_count() > idle && steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LE(thread_count(), idle);
}

}  // namespace
}  // namespace kestrune::deliver
