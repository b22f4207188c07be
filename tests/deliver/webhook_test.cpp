/*
 * Checks webhook delivery from payload to receiver: the timestamp format, the exact JSON bytes,
 * the signature over those bytes, and the attempts a fake receiver sees. The signature covers the
 * body as sent, so a change in key order or escaping changes the digest too. The delivery tests
 * share one fixed body and its known digest, and some measure elapsed time to show that waits and
 * time limits were kept.
 */
#include "deliver/webhook.hpp"
#include "core/time.hpp"

#include <gtest/gtest.h>

#include "support/fake_http.hpp"

namespace kestrune::deliver {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::FakeHttp;

const system_clock::time_point kAt = sys_days{2025y / March / 4} + 5h + 6min + 7s;

// A fast schedule: attempts end after 300 ms, waits of 20, 40 and 60 ms.
// A generous limit per attempt, so a loaded machine never turns an answer into a retry; only
// the time-out test needs a short one.
constexpr WebhookTiming kFast{3s, 20ms};

TEST(FormatUtcRfc3339, FewestExactFractionDigits) {
  struct Case {
    nanoseconds after;
    const char* want;
  };
  // Digits come in groups of three: 120 ms stays .120, 1500 us needs six digits and 1 ns needs
  // nine, while a zero fraction loses its point as well.
  const Case cases[] = {
      {0ns, "2025-03-04T05:06:07+00:00"},           {1ms, "2025-03-04T05:06:07.001+00:00"},
      {120ms, "2025-03-04T05:06:07.120+00:00"},     {1500us, "2025-03-04T05:06:07.001500+00:00"},
      {1ns, "2025-03-04T05:06:07.000000001+00:00"}, {999'999'999ns, "2025-03-04T05:06:07.999999999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The cast is exact where the system clock counts nanoseconds; a coarser clock would cut the 1
    // ns case to no fraction.
    EXPECT_EQ(kestrune::core::format_rfc3339(time_point_cast<system_clock::duration>(kAt + c.after)), c.want);
  }
  EXPECT_EQ(kestrune::core::format_rfc3339(sys_days{1999y / December / 31} + 23h + 59min + 59s),
            "1999-12-31T23:59:59+00:00");
}

TEST(WebhookPayload, CompactSortedBytes) {
  const WebhookDocument finalized{"d1", "invoice", "2025-0001", "sent", "121.00"};
  // An unset external_ref is sent as null instead of being left out, so the key is present either
  // way.
  EXPECT_EQ(webhook_body_bytes(build_webhook_payload("invoice.finalized", finalized, std::nullopt, kAt)),
            R"({"event":"invoice.finalized","external_ref":null,"id":"d1","kind":"invoice",)"
            R"("number":"2025-0001","occurred_at":"2025-03-04T05:06:07+00:00","status":"sent","total":"121.00"})");

  // The id mixes a quote, a backslash, a line break, a control byte and a two-byte UTF-8 letter.
  // The first four are escaped, the control byte in the four-digit hex form, and the letter goes
  // out as its raw bytes.
  const WebhookDocument draft{"q\"2\\\n\x01\xC3\xA9", "quote", std::nullopt, "draft", "-5"};
  EXPECT_EQ(webhook_body_bytes(build_webhook_payload("invoice.paid", draft, "shop-9", kAt)),
            "{\"event\":\"invoice.paid\",\"external_ref\":\"shop-9\",\"id\":\"q\\\"2\\\\\\n\\u0001\xC3\xA9\","
            "\"kind\":\"quote\",\"number\":null,\"occurred_at\":\"2025-03-04T05:06:07+00:00\","
            "\"status\":\"draft\",\"total\":\"-5\"}");

  EXPECT_EQ(webhook_body_bytes(build_ping_payload(kAt)),
            R"({"event":"ping","occurred_at":"2025-03-04T05:06:07+00:00"})");
}

TEST(SignWebhookBody, HmacSha256Vectors) {
  struct Case {
    const char* name;
    std::string key;
    std::string body;
    const char* want;
  };
  // SHA-256 works on blocks of 64 bytes, and HMAC hashes a longer key first. The key of 64 bytes
  // is the largest size used as it is, and the one of 131 takes the hashed path.
  const Case cases[] = {
      {"empty key and body", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"short key", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"text key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key of one block", std::string(64, 'k'), "exactly one block of key",
       "baa93ea4ccc7062ed6870c5e7937dbd35ad7791df4e29df9addeb429ff491acf"},
      {"key longer than a block", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_webhook_body(c.key, c.body), c.want);
  }
}

const std::string kPingBody = R"({"event":"ping","occurred_at":"2025-03-04T05:06:07+00:00"})";
const std::string kPingSignature = "4636a863ca0191fb57a914f276bf9caf6cee6d3f482f74e33d84bd5016a77fc2";  // key "s3cret"

TEST(DeliverWebhookNow, ReceiverSeesASignedPost) {
  FakeHttp receiver([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  EXPECT_TRUE(deliver_webhook_now(receiver.url("/hook"), kPingBody, sign_webhook_body("s3cret", kPingBody), kFast));
  ASSERT_EQ(receiver.request_count(), 1u);
  const auto seen = receiver.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/hook");
  EXPECT_EQ(seen.body, kPingBody);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("X-Kestrune-Signature"), "sha256=" + kPingSignature);
  EXPECT_EQ(seen.header("X-Kestrune-Attempt"), "1");
}

TEST(DeliverWebhookNow, RetriesUpToThreeTimes) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // answer of attempt 1, 2, 3
    bool want_delivered;
    std::size_t want_attempts;
    milliseconds min_waited;  // sum of the waits taken
  };
  // Waits grow by 20 ms per attempt. Three failures wait 20 + 40 + 60 = 120 ms, so a wait follows
  // the last attempt as well; a success at attempt three has waited 20 + 40 = 60 ms.
  const Case cases[] = {
      {"500 every time", {500, 500, 500}, false, 3, 120ms},
      {"500 then 200", {500, 200}, true, 2, 20ms},
      {"redirect elsewhere then 503, then 299", {302, 503, 299}, true, 3, 60ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp receiver;
    receiver.set_handler([&](const httplib::Request&, httplib::Response& res) {
      // The request being answered is already counted, so attempt 1 reads index 0.
      res.status = c.statuses.at(receiver.request_count() - 1);
      // A redirect counts as a failed attempt and is not followed: the next attempt comes to this
      // receiver again.
      if (res.status == 302) res.set_header("Location", "http://localhost:1/elsewhere");
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(deliver_webhook_now(receiver.url("/hook"), kPingBody, kPingSignature, kFast), c.want_delivered);
    EXPECT_GE(steady_clock::now() - start, c.min_waited);
    const auto seen = receiver.requests();
    ASSERT_EQ(seen.size(), c.want_attempts);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].header("X-Kestrune-Attempt"), std::to_string(i + 1));
      EXPECT_EQ(seen[i].body, kPingBody);
      EXPECT_EQ(seen[i].header("X-Kestrune-Signature"), "sha256=" + kPingSignature);
    }
  }
}

TEST(DeliverWebhookNow, EachAttemptEndsAtItsTimeout) {
  FakeHttp receiver;
  receiver.set_handler([&](const httplib::Request&, httplib::Response&) { receiver.hang(5s); });
  const auto start = steady_clock::now();
  EXPECT_FALSE(deliver_webhook_now(receiver.url("/hook"), kPingBody, kPingSignature, WebhookTiming{300ms, 20ms}));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(receiver.request_count(), 3u);
  // Three attempts of 300 ms and waits of 20, 40 and 60 ms; libcurl times an attempt from its
  // own start on a millisecond clock, so an attempt may end a little before 300 ms here.
  EXPECT_GE(took, 3 * (300ms - 5ms) + 120ms);
  // The expected time is about 3 * 300 + 120 = 1020 ms, whereas waiting for even one full answer
  // would take 5 s.
  EXPECT_LT(took, 3s);
}

TEST(DeliverWebhookNow, UnusableUrlIsAFailedDelivery) {
  // Both calls give false and do not throw: the first text has no scheme, the second has one that
  // is not HTTP.
  EXPECT_FALSE(deliver_webhook_now("  not a url", kPingBody, kPingSignature, kFast));
  EXPECT_FALSE(deliver_webhook_now("ftp://127.0.0.1/hook", kPingBody, kPingSignature, kFast));
}

}  // namespace
}  // namespace kestrune::deliver
