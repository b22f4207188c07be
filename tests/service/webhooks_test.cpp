// Events on their way to a receiver on 127.0.0.1: a burst larger than any count of events
// arrives whole and signed, and a post that waits for room in the queue holds up no writer.
#include "service/webhooks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "service/document_events.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/gate.hpp"
#include "support/receiver_hmac.hpp"

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;
using storage::testing::MigratedDb;
using test::Gate;

domain::Invoice document(int n) {
  domain::Invoice d;
  d.id = "doc-" + std::to_string(n);
  d.company_id = "acme";
  d.number = "2026-" + std::to_string(n);
  return d;
}

class WebhookEvents : public ::testing::Test {
 protected:
  explicit WebhookEvents(deliver::WebhookQueueLimits limits = {}) : work(limits) {}

  MigratedDb db;
  core::SecretKey key{};
  core::FixedClock clock{std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{2}}};
  test::FakeHttp receiver;
  BackgroundWork work;
  Env env{db.pool(), key, clock, work};
};

TEST_F(WebhookEvents, ABurstOfThousandsArrivesWholeAndSigned) {
  constexpr int kPosters = 8;
  constexpr int kEach = 600;
  const WebhookTarget target{receiver.url("/hook"), "s3cret", std::nullopt};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int n = 0; n < kEach; ++n) post_webhook(env, target, "invoice.finalized", document(p * kEach + n));
    });
  }
  for (auto& t : posters) t.join();
  work.wait_idle();

  std::set<std::string> ids;
  for (const auto& request : receiver.requests()) {
    EXPECT_EQ(request.header("X-Kestrune-Signature"), "sha256=" + test::receiver_hmac("s3cret", request.body));
    ids.insert(nlohmann::json::parse(request.body).value("id", ""));
  }
  EXPECT_EQ(ids.size(), std::size_t(kPosters * kEach));
  EXPECT_EQ(work.webhooks().tally().dropped, 0u);
}

// One worker and room for one body: the first event is with the receiver, the second waits
// in the queue, the third's post waits for room.
class FullWebhookQueue : public WebhookEvents {
 protected:
  FullWebhookQueue() : WebhookEvents({.workers = 1, .capacity_bytes = 1, .timing = {}}) {}
  // A write that raises one event and records `n` beside it.
  void raise(int n) {
    write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
      storage::set_setting(tx, "acme", "raised_" + std::to_string(n), "yes");
      events.add("invoice.finalized", document(n));
      return 0;
    });
  }
};

TEST_F(FullWebhookQueue, APostWaitingForRoomHoldsUpNoWriter) {
  Gate gate;
  receiver.set_handler([&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.status = 204;
  });
  storage::testing::in_write(db.pool(),
                             [&](storage::Tx& tx) { storage::set_setting(tx, "acme", "webhook_url", receiver.url()); });
  raise(1);
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  raise(2);
  std::thread third([&] { raise(3); });
  ASSERT_TRUE(work.webhooks().wait_for_waiting_posts(1, 5s));

  // The third write has committed, and another writer goes ahead while its event waits.
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE key = 'raised_3'"), "yes");
  auto other = std::async(std::launch::async, [&] {
    storage::testing::in_write(db.pool(), [](storage::Tx& tx) { storage::set_setting(tx, "acme", "other", "done"); });
  });
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);

  gate.open();
  third.join();
  other.wait();
  work.wait_idle();
  EXPECT_EQ(receiver.request_count(), 3u);
  EXPECT_EQ(work.webhooks().tally().delivered, 3u);
}

}  // namespace
}  // namespace kestrune::service
