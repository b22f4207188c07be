/*
 * Runs the connector's HTTP client against a local fake peer to pin its two ways of reading an
 * answer: get_status gives the final status without waiting for the body, while get collects the
 * body too.
 */
#include "deliver/connector_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_http.hpp"

namespace kestrune::deliver {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;

// The status is judged at the head: a peer that keeps its body coming does not hold the call.
TEST(ConnectorHttpClient, StatusEndsAtTheHeadOfTheFinalAnswer) {
  FakeHttp peer;
  peer.set_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/moved") {
      res.status = 301;
      res.set_header("Location", "/list");
      res.set_content("moved", "text/plain");
      return;
    }
    res.status = 203;
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("[{", 2);
      // Keeps the body open after its first two bytes, so a client that read to the end would
      // break the 2 s bound below.
      peer.hang(5s);
      sink.done();
      return true;
    });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connector_http_client().get_status(peer.url("/moved"), {{"Authorization", "Bearer k"}}), 203);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_EQ(peer.request_count(), 2u);
  // Index 1 is the request after the redirect: the header has to survive the hop to the same peer.
  EXPECT_EQ(peer.requests().at(1).header("Authorization"), "Bearer k");
}

TEST(ConnectorHttpClient, GetReadsTheWholeBody) {
  FakeHttp peer([](const httplib::Request&, httplib::Response& res) { res.set_content("[1,2]", "application/json"); });
  const HttpResponse answer = connector_http_client().get(peer.url("/x"), {});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "[1,2]");
}

}  // namespace
}  // namespace kestrune::deliver
