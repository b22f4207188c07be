/*
 * Sends requests to a test server built on a small route table and checks the status, body and
 * headers that come back, while a few cases call the gate, the table or an answer builder
 * directly. The expected values pin the order a request goes through: the path is matched first,
 * then the session gate decides, then the method is looked up, then the handler runs. So an
 * unregistered path answers 404 without a session, while a registered one answers 401 before it
 * can answer 405. A session text comes from the server it is later sent to.
 */
#include "api/router.hpp"

#include <gtest/gtest.h>

#include "api/answer.hpp"
#include "api/api_fixture.hpp"
#include "api/health.hpp"
#include "api/session_gate.hpp"
#include "core/rejection.hpp"
#include "domain/records/accounts.hpp"

namespace kestrune::api {
namespace {

using testing::TestServer;

// The body is the only trace a handler leaves, so each test handler writes what it was given into
// it; the exact text then shows which route ran and with which captures.
Answer text(std::string body) { return bytes_answer(std::move(body), "text/plain"); }

// A small table of routes shaped like the interface's: literal beside capture, one path with
// several methods, a public path, and handlers that refuse in every way there is.
Router sample_router() {
  Router r;
  r.get("/api/v1/health", health);
  // Only POST exists on this literal. A GET to the same path must end in 405 with `Allow: POST`
  // and must not slip through to the `:id` route below.
  r.post("/api/v1/items/preview", [](Ctx&) { return text("preview"); });
  r.get("/api/v1/items/:id", [](Ctx& c) { return text("item " + c.capture("id")); });
  r.get("/api/v1/items/:id/lines/:line", [](Ctx& c) { return text(c.capture("id") + "/" + c.capture("line")); });
  // Makes `preview` a literal branch with one child. `/items/preview/lines/3` enters that branch,
  // finds no `lines` there, and has to go back and take `preview` as the `:id` of the route above.
  r.get("/api/v1/items/preview/extra", [](Ctx&) { return text("extra"); });
  r.get("/api/v1/things", [](Ctx& c) { return text("query=" + std::string(c.query)); });
  r.post("/api/v1/things", [](Ctx& c) { return text("size=" + std::to_string(c.body.size())); });
  r.get("/api/v1/fail/:kind", [](Ctx& c) -> Answer {
    // Each kind throws another type of refusal; a value not listed here, such as the `other` in
    // the table, falls through to the plain exception at the end.
    const auto& kind = c.capture("kind");
    if (kind == "missing") throw core::ApiError::not_found("Relation", "42");
    if (kind == "invalid") throw core::ApiError::validation("error.invoice.not_draft");
    if (kind == "storage") throw core::ApiError::storage("database is locked");
    if (kind == "reader") throw core::Rejection(415, "Expected request with `Content-Type: application/json`");
    throw std::runtime_error("boom");
  });
  // The dash stands for a request that passes the guard without a user, which happens in
  // single-user mode.
  r.get("/api/v1/admin-only", [](Ctx& c) { return text("admin " + require_admin(c).value_or("-")); });
  r.get("/api/v1/integration/ping", [](Ctx&) { return text("pong"); });
  r.get("/api/v1/company", [](Ctx& c) { return text(c.company()); });
  // `read_body` throws when it refuses, so the user name is written only for a body that was read
  // completely.
  r.post("/api/v1/login-like", [](Ctx& c) { return text(c.read_body<domain::LoginBody>().username); });
  r.get("/api/v1/public/doc/:token", [](Ctx& c) { return text(c.capture("token")); });
  return r;
}

// One request and what must come back. A null `body` leaves the text unchecked, whereas an empty
// one demands an empty body; an empty `allow` means the Allow header is not looked at.
struct Expect {
  const char* name;
  const char* method;
  const char* target;
  bool with_session;
  int status;
  const char* body;  // exact body
  const char* allow = "";
};

TEST(Router, MatchesGatesAndAnswers) {
  TestServer server(sample_router());
  // `false` asks for a session without administrator rights, which the 403 row depends on.
  const std::string session = server.session("piet", false);
  // Matching works on the raw path and decoding comes after it. In `a%20b%2Fc` the encoded slash
  // does not split the segment, so one capture receives `a b/c`. `%70review` is not the literal
  // `preview` while matching, so the capture route takes it and only then decodes it to `preview`.
  // A path no route has goes on to the static files, which explains 404 for GET and 405 with
  // `GET,HEAD` for POST.
  const Expect cases[] = {
      {"literal_wins_over_capture", "POST", "/api/v1/items/preview", true, 200, "preview"},
      {"literal_path_lacks_get", "GET", "/api/v1/items/preview", true, 405, "", "POST"},
      {"capture_beside_literal", "GET", "/api/v1/items/17", true, 200, "item 17"},
      {"literal_dead_end_backs_off_to_capture", "GET", "/api/v1/items/preview/lines/3", true, 200, "preview/3"},
      {"capture_is_decoded_after_matching", "GET", "/api/v1/items/a%20b%2Fc", true, 200, "item a b/c"},
      {"encoded_literal_is_not_the_literal", "GET", "/api/v1/items/%70review", true, 200, "item preview"},
      {"methods_of_a_path", "DELETE", "/api/v1/things", true, 405, "", "GET,HEAD,POST"},
      {"gate_before_method", "DELETE", "/api/v1/things", false, 401, R"({"error_key":"error.unauthorized"})"},
      {"raw_query_reaches_handler", "GET", "/api/v1/things?company_id=a%20b&x", true, 200, "query=company_id=a%20b&x"},
      {"health_is_public", "GET", "/api/v1/health?x=1", false, 200, nullptr},
      {"trailing_slash_is_another_path", "GET", "/api/v1/health/", false, 404, ""},
      {"unmatched_api_path_reaches_static", "GET", "/api/v1/nothing", false, 404, ""},
      {"empty_capture_matches_nothing", "GET", "/api/v1/items/", false, 404, ""},
      {"post_to_unmatched_path", "POST", "/api/v1/nothing", false, 405, "", "GET,HEAD"},
      {"integration_prefix_passes_gate", "GET", "/api/v1/integration/ping", false, 200, "pong"},
      {"public_prefix_passes_gate", "GET", "/api/v1/public/doc/t%2Fk", false, 200, "t/k"},
      {"not_found", "GET", "/api/v1/fail/missing", true, 404, R"({"error_key":"error.not_found"})"},
      {"validation_key", "GET", "/api/v1/fail/invalid", true, 400, R"({"error_key":"error.invoice.not_draft"})"},
      {"storage_is_internal", "GET", "/api/v1/fail/storage", true, 500, R"({"error_key":"error.internal"})"},
      {"other_exception_is_internal", "GET", "/api/v1/fail/other", true, 500, R"({"error_key":"error.internal"})"},
      {"reader_refusal_in_plain_text", "GET", "/api/v1/fail/reader", true, 415,
       "Expected request with `Content-Type: application/json`"},
      {"not_an_admin", "GET", "/api/v1/admin-only", true, 403, R"({"error_key":"error.forbidden"})"},
      {"invalid_utf8_capture", "GET", "/api/v1/items/%FF", true, 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string headers = c.with_session ? "x-session-id: " + session + "\r\n" : "";
    // States that no body follows the headers, for the methods that could carry one.
    if (std::string(c.method) != "GET") headers += "Content-Length: 0\r\n";
    auto answer = server.raw_get(c.target, c.method, headers);
    EXPECT_EQ(testing::raw_status(answer), c.status) << answer;
    // Rows with a null body have text that is not fixed here, such as the health answer with its
    // running time.
    if (c.body) {
      EXPECT_EQ(testing::raw_body(answer), c.body);
    }
    if (*c.allow) {
      // The line ends on both sides make this a match of the whole header line: an expected
      // `GET,HEAD` does not match inside `GET,HEAD,POST`.
      EXPECT_NE(answer.find(std::string("\r\nAllow: ") + c.allow + "\r\n"), std::string::npos) << answer;
    }
  }
}

TEST(Answers, StatusAnswerNamesTheIdAndWhatHappened) {
  // The second id holds a double quote, which must come out escaped; pasting the id unescaped
  // between quotes would give broken JSON.
  const std::pair<Answer, const char*> cases[] = {
      {status_answer("000042", "created"), R"({"id":"000042","status":"created"})"},
      {status_answer("a\"b", "deleted"), R"({"id":"a\"b","status":"deleted"})"},
  };
  for (const auto& [answer, body] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, body);
    EXPECT_TRUE(answer.headers.empty());
  }
}

// No HEAD route is registered in the table. The GET route answers for it with the same status and
// content type, and the body is left out.
TEST(Router, HeadAnswersLikeGetWithoutBody) {
  TestServer server(sample_router());
  auto get = server.raw_get("/api/v1/health");
  auto head = server.raw_get("/api/v1/health", "HEAD");
  EXPECT_EQ(testing::raw_status(head), 200);
  EXPECT_EQ(testing::raw_body(head), "");
  EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_FALSE(testing::raw_body(get).empty());
}

TEST(Router, GateJudgesTheRawPathAndTheHeaderBytes) {
  TestServer server(sample_router());
  // `true` makes this user an administrator, so a 401 below comes from the header and not from
  // missing rights.
  const std::string session = server.session("anna", true);
  struct Case {
    const char* name;
    const char* target;
    std::string header;
    int status;
  };
  // A known session followed by two bytes above the printable ASCII range is refused as a whole;
  // the good beginning does not count.
  const Case cases[] = {
      {"admin_passes_guard", "/api/v1/admin-only", "x-session-id: " + session + "\r\n", 200},
      {"no_header", "/api/v1/admin-only", "", 401},
      {"empty_header", "/api/v1/admin-only", "x-session-id: \r\n", 401},
      {"unknown_session", "/api/v1/admin-only", "x-session-id: nope\r\n", 401},
      {"byte_above_tilde", "/api/v1/admin-only", "x-session-id: " + session + "\xC3\xA9\r\n", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = server.raw_get(c.target, "GET", c.header);
    EXPECT_EQ(testing::raw_status(answer), c.status) << answer;
  }
  // The guard hands back the user behind the session, so the handler's text must equal what the
  // server itself stores for that session.
  EXPECT_EQ(testing::raw_body(server.raw_get("/api/v1/admin-only", "GET", "x-session-id: " + session + "\r\n")),
            "admin " + server.session_user(session).value());
}

TEST(SessionGate, PublicPathsAndPrefixesByExactBytes) {
  TestServer server(sample_router());
  // Without headers no session can open the gate, so each result below depends on the path alone.
  const HeaderList none;
  // Public prefixes need their closing slash: `/api/v1/public` is held back and
  // `/api/v1/public/doc/x` passes. The guarded side is wider, since `/api/v1x` and `/api/v10/x`
  // are held back too. Bytes are compared without folding case or decoding, so `/API/v1/x` lies
  // outside the interface and passes, while `%68ealth` is not the public `health`.
  const std::pair<const char*, bool> cases[] = {
      {"/api/v1/health", true},
      {"/api/v1/health/", false},
      {"/api/v1/auth/login", true},
      {"/api/v1/auth/mode", true},
      {"/api/v1/auth/me", false},
      {"/api/v1", false},
      {"/api/v1x", false},
      {"/api/v10/x", false},
      {"/API/v1/x", true},
      {"/", true},
      {"/index.html", true},
      {"/api/v1/integration", false},
      {"/api/v1/integration/", true},
      {"/api/v1/public", false},
      {"/api/v1/public/doc/x", true},
      {"/api/v1/%68ealth", false},
  };
  for (const auto& [path, passes] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(session_gate_passes(server.state(), path, none), passes);
  }
}

TEST(Router, SingleUserModeOpensEveryRouteWithoutAUser) {
  // No session is created or sent: in this mode both the gate and the administrator guard let the
  // request through, and the guard returns no user name.
  TestServer server(sample_router(), {.single_user = true});
  auto answer = server.raw_get("/api/v1/admin-only");
  EXPECT_EQ(testing::raw_status(answer), 200);
  EXPECT_EQ(testing::raw_body(answer), "admin -");
}

TEST(Router, BodiesAreCutOneBytePastTheLimit) {
  TestServer server(sample_router());
  const std::string session = server.session("piet", false);
  auto client = server.client();
  httplib::Headers headers{{"x-session-id", session}};
  // Exactly `kBodyLimit` bytes is still accepted; the handler echoes the size, which proves that
  // nothing was cut off.
  auto at_limit = client.Post("/api/v1/things", headers, std::string(kBodyLimit, 'a'), "application/json");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body, "size=" + std::to_string(kBodyLimit));
  // A declared length over the limit is refused before the body is read.
  auto over = client.Post("/api/v1/things", headers, std::string(kBodyLimit + 100, 'a'), "application/json");
  // The client's result is empty when no response arrived, so this has to stop the test before the
  // result is dereferenced.
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "Failed to buffer the request body: length limit exceeded");
  // The server stays usable afterwards.
  auto again = server.client().Post("/api/v1/things", headers, "{}", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "size=2");
}

TEST(Router, ReadersRefuseInPlainTextBeforeTheHandler) {
  TestServer server(sample_router());
  const std::string session = server.session("piet", false);
  auto client = server.client();
  httplib::Headers headers{{"x-session-id", session}};
  struct Case {
    const char* name;
    std::string body;
    const char* type;
    int status;
    std::string answer;  // exact, or the beginning when it ends in "..."
  };
  // The refusals differ by how far reading gets: a wrong media type gives 415, one byte over the
  // limit 413, text that is not JSON 400, and valid JSON with a number where a string belongs 422.
  const Case cases[] = {
      {"read", R"({"username":"piet","password":"x"})", "application/json", 200, "piet"},
      {"media_type", R"({"username":"piet","password":"x"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"too_large", std::string(kBodyLimit + 1, ' '), "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"syntax", "{", "application/json", 400, "Failed to parse the request body as JSON: ..."},
      {"data", R"({"username":1})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Post("/api/v1/login-like", headers, c.body, c.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.answer.ends_with("...")) {
      // Drops the three dots and asks for a match at position 0, so the parser's own detail after
      // the fixed beginning may vary.
      EXPECT_EQ(res->body.rfind(c.answer.substr(0, c.answer.size() - 3), 0), 0u) << res->body;
    } else {
      EXPECT_EQ(res->body, c.answer);
    }
    if (c.status != 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
  }

  // The company is decoded and then trimmed: `%20acme%20` becomes `acme`, and `++` becomes two
  // spaces, which leaves nothing and gives `default`. The same field twice is refused with a text
  // instead of one value being picked.
  const std::pair<const char*, const char*> companies[] = {
      {"/api/v1/company", "default"},
      {"/api/v1/company?company_id=%20acme%20", "acme"},
      {"/api/v1/company?company_id=++", "default"},
      {"/api/v1/company?company_id=a&company_id=b", "Failed to deserialize query string: duplicate field `company_id`"},
  };
  for (const auto& [target, answer] : companies) {
    SCOPED_TRACE(target);
    EXPECT_EQ(testing::raw_body(server.raw_get(target, "GET", "x-session-id: " + session + "\r\n")), answer);
  }
}

TEST(Router, RangeHeaderLeavesApiAnswersWhole) {
  TestServer server(sample_router());
  // A server honouring this range would answer 206 with four bytes. Status 200 and the first nine
  // characters show that the header is ignored.
  auto answer = server.raw_get("/api/v1/health", "GET", "Range: bytes=0-3\r\n");
  EXPECT_EQ(testing::raw_status(answer), 200);
  EXPECT_EQ(testing::raw_body(answer).substr(0, 9), R"({"status")");
}

// The name of a capture does not tell paths apart: `:id` and `:other` stand for the same path, so
// GET on both collides in the merge.
TEST(Router, SameMethodAndPathTwiceIsAFault) {
  Router a;
  a.get("/api/v1/x/:id", [](Ctx&) { return Answer{}; });
  Router b;
  b.get("/api/v1/x/:other", [](Ctx&) { return Answer{}; });
  EXPECT_THROW(a.merge(std::move(b)), std::logic_error);

  // Another method on that path merges without a fault, again under another capture name, and the
  // path then offers both methods. HEAD comes along with GET.
  Router c;
  c.post("/api/v1/x/:key", [](Ctx&) { return Answer{}; });
  a.merge(std::move(c));
  auto m = a.match("/api/v1/x/5");
  ASSERT_TRUE(m);
  EXPECT_EQ(allow_header(*m->methods), "GET,HEAD,POST");
  // A path without its leading slash is refused at registration.
  EXPECT_THROW(a.get("api/v1/y", [](Ctx&) { return Answer{}; }), std::logic_error);
}

TEST(Router, FullRouterHasNoDuplicateAndHoldsTheFrameRoutes) {
  // Building the router is itself a check, because a method and path registered twice throw when
  // tables are merged.
  Router r = build_router();
  EXPECT_TRUE(r.match("/api/v1/health"));
  EXPECT_TRUE(r.match("/api/v1/companies"));
}

}  // namespace
}  // namespace kestrune::api
