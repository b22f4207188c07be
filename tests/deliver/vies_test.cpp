/*
 * Follows a VAT number from typed text to the verdict of the VIES service. Normalizing splits the
 * text into country and number, the base URL setting is tidied, and the check sends one GET to a
 * fake service and reads its JSON. The render() helpers turn results into one line of text, so
 * that a table row can hold either a result or the error key. Whatever keeps the service from
 * giving an answer, from a refused connection to a page of HTML, must end in the same error key.
 */
#include "deliver/vies.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "support/fake_http.hpp"

namespace kestrune::deliver {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;

std::string render(const std::optional<VatNumber>& vat) { return vat ? vat->country + "|" + vat->number : "NONE"; }

std::string render(const VatCheckResult& r) {
  // Quotes mark a value that is there, which keeps an empty string or the text "null" apart from
  // an absent one.
  auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("null"); };
  return std::string("valid=") + (r.valid ? "true" : "false") + " name=" + text(r.name) +
         " address=" + text(r.address) + " " + r.country + "|" + r.number;
}

// The check's outcome against one canned answer: the rendered result or the error key.
std::string check_against(FakeHttp& peer, const VatNumber& vat, std::chrono::milliseconds timeout = 5s) {
  try {
    // The base ends in a slash on purpose; vies_base_url() has to remove it, or the path would get
    // two in a row.
    return render(check_vat_number(vies_base_url(peer.url("/rest-api/")), vat, timeout));
  } catch (const core::ApiError& e) {
    return e.error_key();
  }
}

TEST(NormalizeVatNumber, Table) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  // Blanks and dots are removed before the text is judged: "N L . " becomes "NL", which has no
  // number, while " nl 8.5 3" becomes NL and 853. Other signs, such as the hyphen, stay. Literals
  // are split after some hex escapes because a following digit or letter from a to f would be read
  // as part of the escape.
  const Case cases[] = {
      {"empty", "", "NONE"},
      {"blanks and dots", " . .\t", "NONE"},
      {"one letter", "N", "NONE"},
      {"two letters only", "NL", "NONE"},
      {"two letters and blanks", "N L . ", "NONE"},
      {"begins with a digit", "1NL234", "NONE"},
      {"second letter not ASCII",
       "N\xC3\x89"
       "123",
       "NONE"},

      {"lower case, blanks and dots", " nl 8.5 3\t", "NL|853"},
      {"letters in the national part", "nl853746333b01", "NL|853746333B01"},
      {"hyphen and slash stay", "be-12/3", "BE|-12/3"},
      {"no-break and em spaces dropped",
       "DE\xC2\xA0"
       "12\xE2\x80\x83"
       "3",
       "DE|123"},
      {"full upper-case mapping",
       "ATstra\xC3\x9F"
       "e",
       "AT|STRASSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(normalize_vat_number(c.text)), c.want);
  }
}

TEST(ViesBaseUrl, DefaultAndTrailingSlashes) {
  EXPECT_EQ(vies_base_url(""), kViesDefaultBase);
  // A setting of white space only counts as not set.
  EXPECT_EQ(vies_base_url(" \t "), kViesDefaultBase);
  EXPECT_EQ(vies_base_url("http://127.0.0.1:9/api"), "http://127.0.0.1:9/api");
  EXPECT_EQ(vies_base_url("http://127.0.0.1:9/api///"), "http://127.0.0.1:9/api");
  // Spaces around a real URL are left in place here; fetch() drops them when the request is made.
  EXPECT_EQ(vies_base_url(" http://127.0.0.1:9/api "), " http://127.0.0.1:9/api ");
}

TEST(CheckVatNumber, SendsOneGetWithEachPartAsOneEncodedSegment) {
  FakeHttp peer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"isValid":false,"userError":"INVALID"})", "application/json");
  });
  // The outcome is ignored, as this test is about the request. The number holds the characters
  // that would change a URL if they were not encoded.
  check_against(peer, {"NL", "12/../x?y#z \xC3\x89"});
  ASSERT_EQ(peer.request_count(), 1u);
  const auto seen = peer.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  // The dots are encoded too, so ".." cannot act as a step up in the path.
  EXPECT_EQ(seen.target, "/rest-api/ms/NL/vat/12%2F%2E%2E%2Fx%3Fy%23z%20%C3%89");
  EXPECT_EQ(seen.body, "");
}

TEST(CheckVatNumber, ReadsTheAnswer) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  // Only a JSON true makes a number valid: a string "true", an array or a missing verdict gives
  // false without an error. A failed status is an error even with a good body, and so is a
  // userError that says the service could not check. Rows without a vatNumber still show the
  // number, so it comes from the query. Blank names and "---" count as absent.
  const Case cases[] = {
      {"valid, as the service answers", 200,
       R"({"isValid":true,"requestDate":"2025-01-02T10:00:00.000Z","userError":"VALID","name":"  ACME BV ",)"
       R"("address":"\nMAIN ST 1\n1000 AA TOWN\n","vatNumber":"853746333B01"})",
       R"(valid=true name="ACME BV" address="MAIN ST 1
1000 AA TOWN" NL|853746333B01)"},
      {"invalid, as the service answers", 200,
       R"({"isValid":false,"userError":"INVALID","name":"---","address":"---"})",
       "valid=false name=null address=null NL|853746333B01"},
      {"valid read where isValid is absent", 200, R"({"valid":true,"name":"X"})",
       R"(valid=true name="X" address=null NL|853746333B01)"},
      {"isValid holds over valid", 200, R"({"isValid":false,"valid":true})",
       "valid=false name=null address=null NL|853746333B01"},
      {"verdict as a string", 200, R"({"isValid":"true"})", "valid=false name=null address=null NL|853746333B01"},
      {"no verdict at all", 200, R"({"name":"X"})", R"(valid=false name="X" address=null NL|853746333B01)"},
      {"blank name", 200, R"({"isValid":true,"name":" \u00a0 "})", "valid=true name=null address=null NL|853746333B01"},
      {"name not a string", 200, R"({"isValid":true,"name":7})", "valid=true name=null address=null NL|853746333B01"},
      {"JSON array", 200, R"([{"isValid":true}])", "valid=false name=null address=null NL|853746333B01"},
      {"bare JSON string", 200, R"("valid")", "valid=false name=null address=null NL|853746333B01"},
      {"white space after the text", 200, "{\"isValid\":true}\n  ",
       "valid=true name=null address=null NL|853746333B01"},

      {"member state unavailable", 200, R"({"isValid":false,"userError":"MS_UNAVAILABLE"})", "error.vat_check.failed"},
      {"too many requests", 200, R"({"isValid":false,"userError":"MS_MAX_CONCURRENT_REQ"})", "error.vat_check.failed"},
      {"HTML page", 200, "<html><body>maintenance</body></html>", "error.vat_check.failed"},
      {"empty body", 200, "", "error.vat_check.failed"},
      {"text after the JSON", 200, R"({"isValid":true} {})", "error.vat_check.failed"},
      {"not found", 404, R"({"isValid":true})", "error.vat_check.failed"},
      {"server error", 500, R"({"isValid":true})", "error.vat_check.failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp peer([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    EXPECT_EQ(check_against(peer, {"NL", "853746333B01"}), c.want);
  }
}

TEST(CheckVatNumber, AServiceSlowerThanTheLimitFails) {
  FakeHttp peer;
  peer.set_handler([&](const httplib::Request&, httplib::Response& res) {
    peer.hang(5s);
    res.set_content(R"({"isValid":true})", "application/json");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_against(peer, {"NL", "1"}, 300ms), "error.vat_check.failed");
  // Well under the 5 s the peer would take, so the given limit ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(CheckVatNumber, AServiceThatIsNotThereFails) {
  std::string base;
  {
    FakeHttp gone;
    base = gone.url();
  }
  try {
    // Called directly and without a timeout, so that the default argument is used as well.
    check_vat_number(base, {"NL", "1"});
    FAIL() << "no error";
  } catch (const core::ApiError& e) {
    EXPECT_EQ(e.error_key(), "error.vat_check.failed");
  }
}

}  // namespace
}  // namespace kestrune::deliver
