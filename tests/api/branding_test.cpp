/*
 * Drives the branding routes over HTTP and checks both the answers and what ends up in the
 * database. The fixture starts a server and opens an ordinary and an administrator session; get()
 * and upload() act as the first, put() as the second unless told otherwise. stored() goes around
 * the API and reads the settings table itself, because a PUT answers "saved" even for values it
 * drops. Steps within a test share one server, so later expectations build on what earlier
 * requests left behind.
 */
#include "api/branding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/account_users.hpp"
#include "storage/company_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_key;
using testing::TestServer;

class Branding : public ::testing::Test {
 protected:
  // Has to be declared before the two sessions: members are initialised in declaration order, and
  // both sessions are made by calling this server. GoogleTest builds a new fixture for each test,
  // so no settings carry over between tests.
  TestServer server;
  std::string user = server.session("medewerker", false);
  std::string admin = server.session("beheerder", true);

  testing::Reply get(const std::string& query = "") { return call(server, "GET", "/api/v1/branding" + query, user); }
  // An empty `session` means the administrator, so a request without a session cannot be made
  // through this helper; the 401 check uses call() directly.
  testing::Reply put(const json& body, const std::string& query = "", const std::string& session = "") {
    return call(server, "PUT", "/api/v1/branding" + query, session.empty() ? admin : session, body.dump());
  }
  // Tells a missing row, "(none)", apart from a row that holds an empty string. Several tests
  // depend on that difference, such as a cleared token against a setting that was not written.
  std::string stored(const std::string& company, const std::string& key) {
    auto lease = server.pool().acquire();
    SQLite::Statement q(lease.db(), "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2");
    q.bind(1, company);
    q.bind(2, key);
    return q.executeStep() ? q.getColumn(0).getString() : "(none)";
  }
  // Sends as the ordinary user, so the uploads that succeed below also show that no administrator
  // is needed for them.
  testing::Reply upload(const std::string& path, const std::string& body, const std::string& type,
                        const std::string& query = "") {
    // No Content-Type at all when `type` is empty.
    return call(server, "POST", path + query, user, body, type);
  }
};

TEST_F(Branding, GetShowsTheSettingsAndOnlyWhetherCredentialsAreSet) {
  // The credential is sealed straight into storage with the server's own key, so this test of GET
  // does not depend on PUT.
  server.write([&](storage::Tx& tx) {
    storage::set_credential_setting(tx, *server.state().secret_key, "default", "stripe_api_key", "sk_live_1");
  });
  const auto reply = get();
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Pins the size of the whole answer: a setting added to or removed from the response must change
  // this number too.
  EXPECT_EQ(reply.json.size(), 44u);
  std::vector<std::string> names;
  for (const auto& [name, value] : reply.json.items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(reply.json["company_name"], "Mijn bedrijf");
  EXPECT_EQ(reply.json["smtp_port"], "587");
  EXPECT_EQ(reply.json["pdf_renderer"], "builtin");
  EXPECT_EQ(reply.json["kor"], "");
  EXPECT_EQ(reply.json["has_stripe_api_key"], true);
  EXPECT_EQ(reply.json["has_mollie_api_key"], false);
  EXPECT_EQ(reply.json["has_logo"], false);
  EXPECT_FALSE(reply.json.contains("stripe_api_key"));
  // Searches the raw text, not one member, so neither the plain key nor its sealed "enc:" form can
  // slip out under another name.
  EXPECT_EQ(reply.body.find("sk_live_1"), std::string::npos);
  EXPECT_EQ(reply.body.find("enc:"), std::string::npos);

  // A company without rows of its own shows "default"'s; an unknown one has no name.
  EXPECT_EQ(get("?company_id=%20nobody%20").json["company_name"], "");
  EXPECT_EQ(get("?company_id=nobody").json["smtp_port"], "587");
}

// One request mixes values that are kept with values that are dropped, and still answers "saved".
// The number 2525 leaves the port at "587", the boolean creates no row for "kor", and the string
// "USD" leaves the currency at "EUR". The company name is trimmed, while the footer keeps its
// outer spaces.
TEST_F(Branding, PutStoresStringsAsReceived) {
  const auto reply = put({{"company_name", "  Bakkerij Jansen  "},
                          {"pdf_footer", "  voet  "},
                          {"smtp_port", 2525},
                          {"kor", true},
                          {"enable_quotes", "false"},
                          {"default_currency", "USD"},
                          {"stripe_api_key", "sk_live_2"}});
  EXPECT_EQ(reply.json, (json{{"status", "saved"}}));
  EXPECT_EQ(get().json["company_name"], "Bakkerij Jansen");
  EXPECT_EQ(stored("default", "pdf_footer"), "  voet  ");
  EXPECT_EQ(stored("default", "smtp_port"), "587");
  EXPECT_EQ(stored("default", "kor"), "(none)");
  EXPECT_EQ(stored("default", "enable_quotes"), "false");
  EXPECT_EQ(stored("default", "default_currency"), "EUR");
  EXPECT_TRUE(stored("default", "stripe_api_key").starts_with("enc:"));
  EXPECT_EQ(get().json["has_stripe_api_key"], true);

  // A blank name, a number for a name, an array body: nothing changes.
  for (const json& body : {json{{"company_name", "   "}}, json{{"company_name", 7}}, json::array({"x"}), json("x")}) {
    // The answer is the same as for a real change, so only the name read after the loop can show
    // that these bodies had no effect.
    EXPECT_EQ(put(body).json, (json{{"status", "saved"}}));
  }
  EXPECT_EQ(get().json["company_name"], "Bakkerij Jansen");
}

// Blank has two meanings here: it keeps a stored smtp_password but clears the two tokens. The
// first PUT fills all three, so that the second has something to keep or clear. Three spaces sent
// for a token are stored as an empty string, and a row with an empty value counts as not set.
TEST_F(Branding, BlankCredentials) {
  put({{"smtp_password", "geheim"}, {"vrel_api_token", "tok"}, {"ledger_api_token", "tok"}});
  put({{"smtp_password", "  "}, {"vrel_api_token", ""}, {"ledger_api_token", "   "}});
  const auto shown = get().json;
  EXPECT_EQ(shown["has_smtp_password"], true);  // blank keeps the stored password
  EXPECT_TRUE(stored("default", "smtp_password").starts_with("enc:"));
  EXPECT_EQ(shown["has_vrel_api_token"], false);
  EXPECT_EQ(stored("default", "vrel_api_token"), "");
  EXPECT_EQ(stored("default", "ledger_api_token"), "");
}

// A company_id in the query decides as soon as it is present. With "?company_id=" the footer "b"
// goes to "default", not to the body's "acme". Only when the query has none is the body's value
// used, trimmed from " acme " to "acme".
TEST_F(Branding, QueryCompanyWinsEvenWhenBlank) {
  server.write([](storage::Tx& tx) { storage::ensure_company(tx, "acme", "Acme"); });
  put({{"company_id", "acme"}, {"pdf_footer", "a"}}, "?company_id=beta");
  EXPECT_EQ(stored("beta", "pdf_footer"), "a");
  put({{"company_id", "acme"}, {"pdf_footer", "b"}}, "?company_id=");
  EXPECT_EQ(stored("default", "pdf_footer"), "b");
  put({{"company_id", " acme "}, {"pdf_footer", "c"}});
  EXPECT_EQ(stored("acme", "pdf_footer"), "c");
  EXPECT_EQ(get("?company_id=acme").json["pdf_footer"], "c");
}

TEST_F(Branding, EndpointsAndCredentialsNeedAnAdministrator) {
  struct Case {
    const char* name;
    json body;
    int status;
  };
  // Rights depend on what a request would write, not just on the names in it. A blank
  // vrel_api_token would clear a value, so it needs an administrator; a blank mollie_api_key or a
  // numeric webhook_url writes nothing and passes. One guarded setting is enough to refuse a
  // request, even next to a footer that is allowed by itself.
  const Case cases[] = {
      {"mollie_base", {{"mollie_api_base", "http://evil.example"}, {"pdf_footer", "x"}}, 403},
      {"smtp_port", {{"smtp_port", "25"}}, 403},
      {"credential", {{"stripe_api_key", "sk"}}, 403},
      {"company_iban", {{"company_iban", "NL02ABNA0123456789"}}, 403},
      {"sepa_creditor_id", {{"sepa_creditor_id", "NL00ZZZ123456780000"}}, 403},
      {"blank_token_is_written", {{"vrel_api_token", ""}}, 403},
      {"footer", {{"pdf_footer", "voet"}}, 200},
      {"blank_sealed_key_writes_nothing", {{"mollie_api_key", " "}, {"pdf_layout", "modern"}}, 200},
      {"number_is_ignored", {{"webhook_url", 5}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = put(c.body, "", user);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 403) {
      EXPECT_EQ(reply.json, error_key("error.forbidden"));
    }
  }
  // Both settings still have their starting value after the refusals: the first has no row, the
  // second an empty one.
  EXPECT_EQ(stored("default", "mollie_api_base"), "(none)");
  EXPECT_EQ(stored("default", "company_iban"), "");  // as seeded
  EXPECT_EQ(stored("default", "pdf_footer"), "voet");
  EXPECT_EQ(stored("default", "pdf_layout"), "modern");
  EXPECT_EQ(put({{"mollie_api_base", "http://127.0.0.1:9"}}).status, 200);
  EXPECT_EQ(stored("default", "mollie_api_base"), "http://127.0.0.1:9");
  // The same values that gave 403 above, now sent by an administrator: the role decided, not the
  // content.
  EXPECT_EQ(put({{"company_iban", "NL02ABNA0123456789"}, {"sepa_creditor_id", "NL00ZZZ123456780000"}}).status, 200);
  EXPECT_EQ(stored("default", "company_iban") + " " + stored("default", "sepa_creditor_id"),
            "NL02ABNA0123456789 NL00ZZZ123456780000");
  EXPECT_EQ(call(server, "PUT", "/api/v1/branding", "", "{}").status, 401);
}

TEST_F(Branding, LogoAndTerms) {
  // The type is stored without its parameters and outer spaces: " image/png ; q=1" comes back as
  // "image/png".
  EXPECT_EQ(upload("/api/v1/branding/logo", "PNG1", " image/png ; q=1").json, (json{{"status", "saved"}}));
  auto client = server.client();
  auto read = client.Get("/api/v1/branding/logo", httplib::Headers{{"x-session-id", user}});
  // A failed transfer gives an empty result that may not be dereferenced, so the test has to stop
  // here.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  EXPECT_EQ(read->body, "PNG1");
  EXPECT_EQ(read->get_header_value("Content-Type"), "image/png");
  // A second upload replaces both the bytes and the type of the first; the leading tab is trimmed
  // as well.
  EXPECT_EQ(upload("/api/v1/branding/logo", "JPG", "\timage/jpeg").status, 200);
  read = client.Get("/api/v1/branding/logo", httplib::Headers{{"x-session-id", user}});
  EXPECT_EQ(read->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(read->body, "JPG");
  EXPECT_EQ(get().json["has_logo"], true);

  EXPECT_EQ(call(server, "DELETE", "/api/v1/branding/logo", user).json, (json{{"status", "deleted"}}));
  // Deleting again finds no logo and gives the same answer, so a client may repeat the call.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/branding/logo", user).json, (json{{"status", "deleted"}}));
  read = client.Get("/api/v1/branding/logo", httplib::Headers{{"x-session-id", user}});
  EXPECT_EQ(read->status, 404);
  EXPECT_EQ(read->body, "");
  EXPECT_FALSE(read->has_header("Content-Type"));

  // Stored under the trimmed company, which needs no row of its own.
  EXPECT_EQ(upload("/api/v1/branding/terms", "%PDF", "application/pdf", "?company_id=%20nieuw%20").status, 200);
  read = client.Get("/api/v1/branding/terms?company_id=nieuw", httplib::Headers{{"x-session-id", user}});
  EXPECT_EQ(read->body, "%PDF");
}

TEST_F(Branding, UploadRefusals) {
  struct Case {
    const char* name;
    std::string path;
    std::string type;
    std::string body;
    std::string key;
  };
  // The type is checked before the body: the first case fails on both and gets the type error.
  // Matching is exact after trimming, so capitals, "image/jpg" and a stray byte after "png" are
  // refused. Logo and terms each answer with their own keys.
  const Case cases[] = {
      {"no_type_empty_body", "/api/v1/branding/logo", "", "", "error.branding.logo_type"},
      {"capitals", "/api/v1/branding/logo", "IMAGE/PNG", "x", "error.branding.logo_type"},
      {"other_image_name", "/api/v1/branding/logo", "image/jpg", "x", "error.branding.logo_type"},
      {"pdf_as_logo", "/api/v1/branding/logo", "application/pdf", "x", "error.branding.logo_type"},
      {"byte_above_ascii", "/api/v1/branding/logo", "image/png\xC3\xA9", "x", "error.branding.logo_type"},
      {"logo_empty", "/api/v1/branding/logo", "image/png", "", "error.branding.logo_empty"},
      {"png_as_terms", "/api/v1/branding/terms", "image/png", "x", "error.branding.terms_type"},
      {"terms_empty", "/api/v1/branding/terms", "application/pdf", "", "error.branding.terms_empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = upload(c.path, c.body, c.type);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, error_key(c.key));
  }
  // Counts once after the loop, which covers the refused uploads together.
  auto lease = server.pool().acquire();
  EXPECT_EQ(lease.db().execAndGet("SELECT count(*) FROM company_assets WHERE name IN ('logo', 'terms')").getInt(), 0);
}

TEST_F(Branding, UploadLimitIsTheBodyLimit) {
  // 2 * 1024 * 1024 bytes: exactly this size is accepted, and one byte more gives 413 with a plain
  // text body instead of an error key.
  const std::string largest(2'097'152, 'x');
  EXPECT_EQ(upload("/api/v1/branding/logo", largest, "image/png").status, 200);
  const auto over = upload("/api/v1/branding/logo", largest + "y", "image/png");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  auto lease = server.pool().acquire();
  // The length is still that of the first upload, so the refused one did not replace it.
  EXPECT_EQ(lease.db().execAndGet("SELECT length(data) FROM company_assets WHERE name = 'logo'").getInt(), 2'097'152);
}

}  // namespace
}  // namespace kestrune::api
