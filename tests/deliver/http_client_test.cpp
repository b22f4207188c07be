/*
 * Exercises fetch() over real local connections to fake peers, which record what arrives and
 * answer as each test tells them. Requests are checked before anything is sent, redirects are
 * followed only within one origin, and time and size limits end a call early. Failures come out as
 * HttpError with a kind, which error_kind_of() hands to the tests, while an HTTP status is an
 * ordinary answer, even a redirect that was not followed. The last test covers the shortening of
 * URLs for the log and needs no peer.
 */
#include "deliver/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/fake_http.hpp"

namespace kestrune::deliver {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;

HttpError::Kind error_kind_of(const HttpRequest& request) {
  try {
    fetch(request);
  } catch (const HttpError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "fetch did not fail";
  // Only fills the return value: the failure recorded above already fails the test, even one that
  // expects Failed.
  return HttpError::Kind::Failed;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

TEST(HttpClient, SendsTheRequestAndReturnsTheWholeAnswer) {
  FakeHttp peer([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("made", "text/plain");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = peer.url("/things?x=1");
  request.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
  request.body = R"({"a":1})";

  const HttpResponse response = fetch(request);

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "made");
  // Header names are matched without regard to case, and a missing header is nullopt rather than
  // an empty string.
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  ASSERT_EQ(peer.request_count(), 1u);
  const auto seen = peer.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/things?x=1");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("X-Token"), "abc");
  // An Expect header could make the client wait for an interim answer before it sends the body.
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(HttpClient, BodyWithoutContentTypeGetsNoFormTypeAdded) {
  FakeHttp peer;
  HttpRequest request{.method = "PUT", .url = peer.url("/x"), .body = "raw"};
  EXPECT_EQ(fetch(request).status, 200);
  const auto seen = peer.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "raw");
  EXPECT_FALSE(seen.has_header("Content-Type"));
}

TEST(HttpClient, SpacesAroundTheUrlAreDropped) {
  FakeHttp peer;
  // White space is dropped at the ends only; the next test shows that a space inside the URL is
  // refused.
  EXPECT_EQ(fetch({.url = " \t" + peer.url("/x") + " \r\n"}).status, 200);
  EXPECT_EQ(peer.requests().at(0).target, "/x");
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeAnyIo) {
  FakeHttp peer;
  const std::string port = std::to_string(peer.port());
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
  };
  // Where a case has a usable host it points at this peer, so a request that slipped through would
  // be counted below. The NUL case gives its length of 3, because the literal would otherwise end
  // at the NUL.
  const Case cases[] = {
      {"ftp scheme", "GET", "ftp://127.0.0.1:" + port + "/x", {}},
      {"file scheme", "GET", "file:///etc/passwd", {}},
      {"no scheme", "GET", "127.0.0.1:" + port + "/x", {}},
      {"not a URL", "GET", "not a url", {}},
      {"CR LF in URL", "GET", peer.url("/x\r\nX-Injected: 1"), {}},
      {"space in URL", "GET", peer.url("/x y"), {}},
      {"CR LF in header value", "GET", peer.url("/x"), {{"X-A", "v\r\nX-Injected: 1"}}},
      {"bare LF in header value", "GET", peer.url("/x"), {{"X-A", "v\nX-Injected: 1"}}},
      {"bare CR in header value", "GET", peer.url("/x"), {{"X-A", "v\rw"}}},
      {"NUL in header value", "GET", peer.url("/x"), {{"X-A", std::string("v\0w", 3)}}},
      {"colon in header name", "GET", peer.url("/x"), {{"X-A: b", "v"}}},
      {"empty header name", "GET", peer.url("/x"), {{"", "v"}}},
      {"space in method", "GET /evil HTTP/1.1\r\n", peer.url("/x"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request{.method = c.method, .url = c.url, .headers = c.headers};
    EXPECT_EQ(error_kind_of(request), HttpError::Kind::Refused);
  }
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST(HttpClient, FollowsRedirectsOnlyWithinTheSameOrigin) {
  // Shared by all cases and never to be reached; its count is checked once after the loop.
  FakeHttp other;
  struct Case {
    const char* name;
    std::string method;
    int status;
    std::string location;  // {self} and {port} stand for the first peer, {other} for a second one
    long want_status;
    std::string want_next_method;  // empty: the redirect is not followed
    std::string want_next_body;
  };
  const Case cases[] = {
      {"relative 302", "GET", 302, "/b", 200, "GET", ""},
      {"absolute 301", "GET", 301, "{self}/b", 200, "GET", ""},
      {"303 turns POST into GET", "POST", 303, "/b", 200, "GET", ""},
      {"302 turns POST into GET", "POST", 302, "/b", 200, "GET", ""},
      {"307 repeats the POST", "POST", 307, "/b", 200, "POST", "payload"},
      {"308 repeats the PUT", "PUT", 308, "/b", 200, "PUT", "payload"},

      {"other port", "GET", 302, "{other}/b", 302, "", ""},
      {"other scheme", "GET", 302, "https://127.0.0.1:{port}/b", 302, "", ""},
      {"other host name", "POST", 307, "http://localhost:{port}/b", 307, "", ""},
      {"non-web scheme", "GET", 302, "file:///etc/passwd", 302, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case keeps the recorded requests apart. Its port is known only now,
    // which is why the locations hold placeholders.
    FakeHttp peer;
    std::string location = c.location;
    replace_all(location, "{self}", peer.url());
    replace_all(location, "{other}", other.url());
    replace_all(location, "{port}", std::to_string(peer.port()));
    peer.set_handler([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/a") {
        res.status = c.status;
        res.set_header("Location", location);
      } else {
        res.set_content("final", "text/plain");
      }
    });
    // The body is set for GET as well, so each case starts from the same request apart from its
    // method.
    HttpRequest request{.method = c.method, .url = peer.url("/a"), .body = "payload"};
    const HttpResponse response = fetch(request);
    // For a redirect that is not followed this is the redirect's own status: the caller gets the
    // answer, not an error.
    EXPECT_EQ(response.status, c.want_status);
    const auto seen = peer.requests();
    if (c.want_next_method.empty()) {
      EXPECT_EQ(seen.size(), 1u);
    } else {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].path, "/b");
      EXPECT_EQ(seen[1].method, c.want_next_method);
      EXPECT_EQ(seen[1].body, c.want_next_body);
      EXPECT_EQ(response.body, "final");
    }
  }
  EXPECT_EQ(other.request_count(), 0u);
}

TEST(HttpClient, EndlessRedirectsFail) {
  FakeHttp peer([](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/again");
  });
  EXPECT_EQ(error_kind_of({.url = peer.url("/a")}), HttpError::Kind::Failed);
  // Eleven is the first request plus ten redirects.
  EXPECT_LE(peer.request_count(), 11u);
}

TEST(HttpClient, TotalTimeoutEndsAHangingCall) {
  FakeHttp peer;
  peer.set_handler([&](const httplib::Request&, httplib::Response& res) {
    peer.hang(5s);
    res.set_content("late", "text/plain");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_kind_of({.url = peer.url("/slow"), .total_timeout = 300ms}), HttpError::Kind::Unreachable);
  // The peer would hold the call for 5 s, so staying under 2 s shows that the limit of 300 ms
  // ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(HttpClient, AFailureAfterTheHeadTellsItsStatus) {
  FakeHttp peer;
  peer.set_handler([&](const httplib::Request& req, httplib::Response& res) {
    // Hangs before any answer is sent, so the client runs out of time without having seen a
    // status.
    if (req.path == "/head") return peer.hang(5s);
    res.status = 202;
    // Promises 100 bytes and delivers 4: the client has the head with its 202 and times out
    // waiting for the rest.
    res.set_content_provider(100, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      peer.hang(5s);
      return false;
    });
  });
  // The expected 0 means that no status had arrived when the call failed.
  for (const auto& [path, status] : {std::pair{"/head", 0L}, std::pair{"/body", 202L}}) {
    SCOPED_TRACE(path);
    try {
      fetch({.url = peer.url(path), .total_timeout = 300ms});
      ADD_FAILURE() << "the call should fail";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Unreachable);
      EXPECT_EQ(e.answered_status(), status);
    }
  }
}

TEST(HttpClient, ClosedPortIsUnreachable) {
  std::string url;
  {
    // Lives just long enough to give a port that was in use; once it is gone, nothing listens
    // there.
    FakeHttp gone;
    url = gone.url("/x");
  }
  EXPECT_EQ(error_kind_of({.url = url}), HttpError::Kind::Unreachable);
}

TEST(HttpClient, AnswerSizeCap) {
  struct Case {
    const char* name;
    std::size_t body_size;
    bool chunked;  // no Content-Length, so the cap must hold while reading
    std::size_t cap;
    bool want_ok;
  };
  // The cap is inclusive. In the chunked cases no length is announced: 3001 bytes come as three
  // pieces of 1000 and one of 1, so the cap of 3000 is passed only by the last byte.
  const Case cases[] = {
      {"exactly the cap", 1000, false, 1000, true},
      {"one byte over", 1001, false, 1000, false},
      {"chunked exactly the cap", 3000, true, 3000, true},
      {"chunked over the cap", 3001, true, 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp peer([&](const httplib::Request&, httplib::Response& res) {
      const std::string body(c.body_size, 'x');
      if (!c.chunked) {
        res.set_content(body, "text/plain");
        return;
      }
      // The body is captured by value because the provider runs after this handler has returned
      // and its local is gone.
      res.set_chunked_content_provider("text/plain", [body](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = 0; at < body.size(); at += 1000)
          sink.write(body.data() + at, std::min<std::size_t>(1000, body.size() - at));
        sink.done();
        return true;
      });
    });
    HttpRequest request{.url = peer.url("/big"), .max_body_bytes = c.cap};
    if (c.want_ok) {
      EXPECT_EQ(fetch(request).body.size(), c.body_size);
    } else {
      EXPECT_EQ(error_kind_of(request), HttpError::Kind::TooLarge);
    }
  }
}

TEST(HttpClient, HonoursTheProxyEnvironment) {
  FakeHttp proxy;
  // The environment belongs to the whole process, so it is unset right after the call to let later
  // tests connect directly.
  ASSERT_EQ(setenv("http_proxy", proxy.url().c_str(), 1), 0);
  // The name never resolves: only the proxy on 127.0.0.1 can answer.
  const HttpResponse response = fetch({.url = "http://peer.invalid/via?x=1"});
  unsetenv("http_proxy");
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(proxy.request_count(), 1u);
  // The full URL as target is the form used towards a proxy; a direct request would carry the path
  // and query only.
  EXPECT_EQ(proxy.requests()[0].target, "http://peer.invalid/via?x=1");
}

TEST(HttpClient, ManyThreadsAtOnce) {
  FakeHttp peer;
  std::vector<std::thread> threads;
  // Atomic because the threads add to it at the same time; it is read after all of them have been
  // joined.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (fetch({.url = peer.url("/p")}).status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST(RedactUrlForLog, KeepsSchemeHostPortAndPathOnly) {
  struct Case {
    const char* url;
    const char* want;
  };
  // User name, password, query and fragment go, while a missing path becomes "/". Text that is no
  // URL is replaced as a whole, since it cannot be told which part of it is secret.
  const Case cases[] = {
      {"https://user:pw@hooks.example.com:8443/in/abc?token=s3cret#frag", "https://hooks.example.com:8443/in/abc"},
      {"http://example.com", "http://example.com/"},
      {"https://example.com/a/b?key=1", "https://example.com/a/b"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"not a url ?token=s3cret", "(invalid URL)"},
      {"", "(invalid URL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redact_url_for_log(c.url), c.want);
  }
}

}  // namespace
}  // namespace kestrune::deliver
