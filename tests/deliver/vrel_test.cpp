/*
 * Sends the vrel client's render and fill calls to a fake HTTP engine and checks the request that
 * goes out, the bytes or error key that come back, and the warning left in the log. outcome()
 * folds a returned body and a thrown ApiError into one string, so a single comparison covers both.
 * VrelLog replaces the process-wide logger of the client's name, so it must be alive before the
 * call whose warning a test reads.
 */
#include "deliver/vrel.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "support/fake_http.hpp"

namespace kestrune::deliver {
namespace {

using nlohmann::json;

// The engine client's warnings while it lives.
class VrelLog {
 public:
  // The ring keeps the newest 16 messages. The pattern holds level and text but no time, so a test
  // can compare a whole line.
  VrelLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    sink_->set_pattern("%l %v");
    // spdlog throws when a name is registered twice, so a logger already under this name has to go
    // first.
    spdlog::drop(core::kVrelLog);
    spdlog::register_logger(std::make_shared<spdlog::logger>(core::kVrelLog, sink_));
  }
  ~VrelLog() { spdlog::drop(core::kVrelLog); }
  std::string last() const {
    auto lines = sink_->last_formatted();
    // Formatted lines end in a line break, which is cut off here. For a line of nothing but breaks
    // the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    return lines.empty() ? "" : lines.back().substr(0, lines.back().find_last_not_of("\r\n") + 1);
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The key of the refusal, or "ok:" and the bytes.
std::string outcome(const std::function<std::string()>& call) {
  try {
    return "ok:" + call();
  } catch (const core::ApiError& e) {
    return e.error_key();
  }
}

TEST(VrelClient, SendsOneCompactSortedPostWithTheTrimmedToken) {
  test::FakeHttp engine(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("%PDF-1.7 x", "application/pdf"); });
  const json tmpl = {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  EXPECT_EQ(outcome([&] {
              return render_vrel_pdf(engine.url("/engine//"), "  tok  ", tmpl, {{"klant", "K"}});
            }),
            "ok:%PDF-1.7 x");
  // A token of blanks trims to nothing, and then the header is left out rather than sent empty.
  EXPECT_EQ(outcome([&] {
              return fill_vrel_document(engine.url("/engine"), " \t", tmpl, {{"klant", "K"}});
            }),
            "ok:%PDF-1.7 x");
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/engine/render");
  EXPECT_EQ(requests[0].header("X-API-Token"), "tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"data":{"klant":"K"},"template":{"a":{"b":3,"y":2},"z":1},"to":"pdf-ua"})");
  EXPECT_EQ(requests[1].path, "/engine/fill");
  EXPECT_FALSE(requests[1].has_header("X-API-Token"));
  EXPECT_EQ(requests[1].body, R"({"data":{"klant":"K"},"template":{"a":{"b":3,"y":2},"z":1}})");
}

TEST(VrelClient, AnswersBecomeBytesOrKeys) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool render;
    std::string expected;
    std::string warning;  // "" when none is checked
  };
  // With its 5-byte prefix this makes 205 bytes, above the cap of 100 set below.
  const std::string big(200, 'x');
  // Render refuses an empty or non-PDF body even with status 200, while fill hands both kinds on.
  // The byte FF is not valid UTF-8, so the warning shows EF BF BD, the replacement character, in
  // its place.
  const Case cases[] = {
      {"render PDF", 200, "%PDF-1.4 abc", true, "ok:%PDF-1.4 abc", ""},
      {"render empty", 200, "", true, "error.vrel.failed", ""},
      {"render not a PDF", 200, "<html>", true, "error.vrel.failed", ""},
      {"fill passes bytes on", 200, "VREL\x01", false, "ok:VREL\x01", ""},
      {"fill no content", 204, "", false, "ok:", ""},
      {"refusal", 422, "bad \xFF template", true, "error.vrel.failed",
       "warning vrel-serve render gaf 422 Unprocessable Content: bad \xEF\xBF\xBD template"},
      {"unknown status", 599, "x", false, "error.vrel.failed",
       "warning vrel-serve fill gaf 599 <unknown status code>: x"},
      {"over the cap", 200, "%PDF-" + big, true, "error.vrel.failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VrelLog log;
    test::FakeHttp engine([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/octet-stream");
    });
    VrelOptions options;
    options.max_answer_bytes = 100;
    const auto call = [&] {
      return c.render ? render_vrel_pdf(engine.url(), "", json::object(), json::object(), options)
                      : fill_vrel_document(engine.url(), "", json::object(), json::object(), options);
    };
    EXPECT_EQ(outcome(call), c.expected);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.last(), c.warning);
    }
  }
}

TEST(VrelClient, A2xxWhoseBodyBreaksOffFailed) {
  VrelLog log;
  test::FakeHttp engine([](const httplib::Request&, httplib::Response& res) {
    // The body starts like a PDF and the answer is a 2xx, so it is the missing 987 bytes that must
    // make the call fail.
    res.set_content_provider(1000, "application/pdf", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("%PDF-1.7 half", 13);
      return false;  // the connection ends after 13 of the 1000 bytes
    });
  });
  EXPECT_EQ(outcome([&] { return render_vrel_pdf(engine.url("/e?token=s3cret"), "", {}, {}); }), "error.vrel.failed");
  EXPECT_EQ(log.last().rfind("warning vrel-serve render (http://127.0.0.1:", 0), 0u) << log.last();
  EXPECT_EQ(log.last().find("s3cret"), std::string::npos);
}

TEST(VrelClient, NoAnswerIsUnreachable) {
  VrelLog log;
  test::FakeHttp engine([&](const httplib::Request&, httplib::Response&) {});
  engine.set_handler([&](const httplib::Request&, httplib::Response&) { engine.hang(std::chrono::seconds(5)); });
  VrelOptions options;
  // The handler hangs for 5 s, so this limit passes first and the call ends without a status.
  options.total_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(outcome([&] { return render_vrel_pdf(engine.url("/e?token=s3cret"), "", {}, {}, options); }),
            "error.vrel.unreachable");
  EXPECT_EQ(log.last().find("s3cret"), std::string::npos);
  EXPECT_EQ(log.last().rfind("warning vrel-serve onbereikbaar (http://127.0.0.1:", 0), 0u) << log.last();

  engine.set_handler({});
  // A line break in the token could end its header early and begin another, so such a call must
  // stop before anything is sent. The unchanged count shows that.
  const std::size_t before = engine.request_count();
  EXPECT_EQ(outcome([&] { return render_vrel_pdf(engine.url(), "a\r\nb", {}, {}); }), "error.vrel.unreachable");
  EXPECT_EQ(outcome([&] { return render_vrel_pdf("", "", {}, {}); }), "error.vrel.unreachable");
  EXPECT_EQ(engine.request_count(), before);
}

}  // namespace
}  // namespace kestrune::deliver
