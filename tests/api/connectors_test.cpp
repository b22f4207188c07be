// The integrations routes over HTTP: the catalogue, listing and detail, saving with sealed
// credentials, deleting, and the connection test against a fake provider on 127.0.0.1.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "core/secrets.hpp"
#include "support/fake_http.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_key;
using testing::Reply;
using testing::TestServer;

// Drives the integrations routes as an administrator and checks each answer against the stored
// row, which is read by SQL because credentials never appear in an answer. Tests create rows
// through the API, and use direct SQL for states the API would refuse, such as an unknown provider
// or a negative interval. Sealed credentials are compared in two ways: as stored text, to see
// whether they were rewritten, and decrypted with the server's key, to see what they hold.
// ConnectionTest adds a fake provider that records the requests it receives.
class IntegrationsApi : public ::testing::Test {
 protected:
  Reply send(const std::string& method, const std::string& path, const std::string& body = "") {
    return call(server, method, path, admin, body);
  }
  std::string create(const json& body) { return testing::integration::create_connector(server, admin, body); }
  std::string rows(const std::string& sql) const { return testing::integration::rows(server, sql); }
  void sql(const std::string& statements) const { testing::integration::exec(server, statements); }
  // company|provider|name|config_json|sealed?|active|interval, or "" when there is no such row.
  std::string row(const std::string& id) const {
    // Credentials are reduced to their first four characters, since the sealed text differs on
    // each write. SQL NULL is turned into the word NULL so that it cannot be mistaken for an empty
    // string. The lookup ignores the company, which lets a test see a row wherever it was stored.
    return rows(
        "SELECT company_id, provider, name, config_json, CASE WHEN credentials_enc IS NULL THEN 'NULL' "
        "ELSE substr(credentials_enc, 1, 4) END, active, sync_interval_minutes FROM integrations WHERE id = '" +
        id + "'");
  }
  std::string stored_credentials(const std::string& id) const {
    return rows("SELECT credentials_enc FROM integrations WHERE id = '" + id + "'");
  }
  // Needs sealed credentials in the row and a secret key in the server state, which is
  // dereferenced here.
  std::string revealed_credentials(const std::string& id) const {
    return core::reveal_secret(stored_credentials(id), *server.state().secret_key);
  }

  TestServer server;
  std::string admin = server.session("admin1", true);
};

// --- saving -------------------------------------------------------------------------------

TEST_F(IntegrationsApi, CreateStoresTheRowTheBodyDescribes) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // "" when created
    std::string row;    // the stored row when created
  };
  // The provider must match exactly and is checked before the name, so a body with a blank name
  // and no provider reports the provider. Both interval names fill the same column, and -5 is
  // stored as 0. An absent config is stored as the JSON text null. Credentials are sealed only
  // when the object has a non-blank string directly in it: a number, a null or a string inside an
  // array does not count, and the column stays NULL.
  const Case cases[] = {
      {"blank_name", R"({"provider":"woocommerce","name":"  "})", "error.connector.name_required", ""},
      {"unknown_provider", R"({"provider":"exact","name":"x"})", "error.connector.unknown", ""},
      {"capitalised_provider", R"({"provider":"WooCommerce","name":"x"})", "error.connector.unknown", ""},
      {"blank_before_provider", R"({"provider":" woocommerce","name":"x"})", "error.connector.unknown", ""},
      {"provider_checked_before_name", R"({"name":" "})", "error.connector.unknown", ""},
      {"null_provider", R"({"provider":null,"name":"x"})", "error.connector.unknown", ""},

      {"defaults", R"({"provider":"lightspeed","name":"  Kassa  "})", "", "default|lightspeed|Kassa|null|NULL|1|0"},
      {"config_sorted", R"({"provider":"woocommerce","name":"W","config":{"mark_paid":true,"base_url":"x"}})", "",
       R"(default|woocommerce|W|{"base_url":"x","mark_paid":true}|NULL|1|0)"},
      {"config_array", R"({"provider":"stripe","name":"S","config":[1, "a"]})", "",
       R"(default|stripe|S|[1,"a"]|NULL|1|0)"},
      {"interval_below_zero", R"({"provider":"mollie","name":"M","sync_interval_minutes":-5})", "",
       "default|mollie|M|null|NULL|1|0"},
      {"interval", R"({"provider":"mollie","name":"M","sync_interval_minutes":15})", "",
       "default|mollie|M|null|NULL|1|15"},
      {"interval_second_name", R"({"provider":"mollie","name":"M","interval_minutes":15,"active":false})", "",
       "default|mollie|M|null|NULL|0|15"},
      {"company_trimmed", R"({"company_id":" acme ","provider":"shopify","name":"S"})", "",
       "acme|shopify|S|null|NULL|1|0"},

      {"credentials_empty", R"({"provider":"stripe","name":"S","credentials":{}})", "",
       "default|stripe|S|null|NULL|1|0"},
      {"credentials_blank", R"({"provider":"stripe","name":"S","credentials":{"secret_key":" \t"}})", "",
       "default|stripe|S|null|NULL|1|0"},
      {"credentials_no_text", R"({"provider":"stripe","name":"S","credentials":{"port":5,"x":null,"y":["z"]}})", "",
       "default|stripe|S|null|NULL|1|0"},
      {"credentials_string", R"({"provider":"stripe","name":"S","credentials":"sk_live"})", "",
       "default|stripe|S|null|NULL|1|0"},
      {"credentials_sealed", R"({"provider":"stripe","name":"S","credentials":{"secret_key":"sk"}})", "",
       "default|stripe|S|null|enc:|1|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = send("POST", "/api/v1/integrations", c.body);
    // An empty error marks a case that must succeed; a refused one has no id to look up, so the
    // loop moves on.
    if (!c.error.empty()) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json, error_key(c.error));
      continue;
    }
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.json.value("id", "");
    // The raw body is compared, which also fixes the member order and rules out extra members.
    EXPECT_EQ(reply.body, R"({"id":")" + id + R"(","status":"created"})");
    EXPECT_EQ(id.size(), 32u);
    // npos means that no character outside the lowercase hex digits was found.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(row(id), c.row);
  }
  // Only the created rows exist; a refusal wrote nothing.
  EXPECT_EQ(rows("SELECT count(*) FROM integrations"), "12");
}

TEST_F(IntegrationsApi, SealedCredentialsHoldTheWholeObjectAndDifferEachTime) {
  // The number would not be enough to seal anything by itself, but next to non-blank strings it is
  // kept with the rest.
  const json body = {{"provider", "woocommerce"},
                     {"name", "W"},
                     {"credentials", {{"consumer_secret", "cs-secret"}, {"consumer_key", "ck"}, {"port", 5}}}};
  const std::string a = create(body);
  const std::string b = create(body);
  // Members come back in alphabetical order, not in the order they were sent.
  EXPECT_EQ(revealed_credentials(a), R"({"consumer_key":"ck","consumer_secret":"cs-secret","port":5})");
  EXPECT_EQ(revealed_credentials(b), revealed_credentials(a));
  // Key and plaintext are the same for both rows, so a difference means that sealing adds
  // something new each time.
  EXPECT_NE(stored_credentials(a), stored_credentials(b));
  // Four characters for "enc:", then two for each stored byte, which are the plaintext plus 28
  // more. The plaintext here is 60 bytes long, giving 4 + 2 * 88 = 180 characters.
  EXPECT_EQ(stored_credentials(a).size(), 4 + 2 * (28 + revealed_credentials(a).size()));

  // No answer shows them, sealed or not.
  for (const Reply& reply : {send("GET", "/api/v1/integrations"), send("GET", "/api/v1/integrations/" + a),
                             send("PUT", "/api/v1/integrations/" + a, body.dump())}) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("cs-secret"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("enc:"), std::string::npos) << reply.body;
    // Even the word is absent, so a client cannot tell from an answer whether credentials are
    // stored.
    EXPECT_EQ(reply.body.find("credentials"), std::string::npos) << reply.body;
  }
}

TEST_F(IntegrationsApi, UpdateReplacesSettingsAndOnlyNonBlankCredentials) {
  // Starts with values that differ from the defaults (interval 60, inactive, a config), so that
  // the first update shows absent members being reset instead of kept.
  const std::string id = create({{"provider", "woocommerce"},
                                 {"name", "W"},
                                 {"config", {{"base_url", "x"}}},
                                 {"credentials", {{"consumer_key", "a"}, {"consumer_secret", "b"}}},
                                 {"sync_interval_minutes", 60},
                                 {"active", false}});
  const std::string sealed = stored_credentials(id);
  const std::string path = "/api/v1/integrations/" + id;
  struct Case {
    const char* name;
    std::string body;
    std::string row;
    std::string credentials;  // revealed afterwards
  };
  // The cases run in order on one row, each starting from what the previous one left. The
  // replacing case has to come last: it drops consumer_secret, which the earlier cases still
  // expect. Credentials are the exception to the reset, as leaving them out or sending blanks
  // keeps the stored ones. A different provider in the body is accepted but ignored.
  const Case cases[] = {
      {"absent_members_take_defaults", R"({"name":" W2 "})", "default|woocommerce|W2|null|enc:|1|0",
       R"({"consumer_key":"a","consumer_secret":"b"})"},
      {"blank_credentials_keep_the_stored", R"({"name":"W","credentials":{"consumer_key":"  "},"interval_minutes":5})",
       "default|woocommerce|W|null|enc:|1|5", R"({"consumer_key":"a","consumer_secret":"b"})"},
      {"provider_never_changes", R"({"provider":"stripe","name":"W","active":false,"config":{"base_url":"y"}})",
       R"(default|woocommerce|W|{"base_url":"y"}|enc:|0|0)", R"({"consumer_key":"a","consumer_secret":"b"})"},
      {"credentials_replaced_whole", R"({"name":"W","credentials":{"consumer_key":"new"}})",
       "default|woocommerce|W|null|enc:|1|0", R"({"consumer_key":"new"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = send("PUT", path, c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"id":")" + id + R"(","status":"updated"})");
    EXPECT_EQ(row(id), c.row);
    EXPECT_EQ(revealed_credentials(id), c.credentials);
  }
  EXPECT_NE(stored_credentials(id), sealed);
}

TEST_F(IntegrationsApi, UpdateAndDeleteRefusals) {
  const std::string id = create({{"provider", "mollie"}, {"name", "M"}, {"credentials", {{"api_key", "k"}}}});
  // Includes the sealed text, so even sealing the same credentials again would show up as a
  // change.
  const std::string before = row(id) + stored_credentials(id);
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  // The name is checked before the row is looked up, so a blank name on an unknown id gives 400,
  // not 404. An absent name counts as blank. A row of another company is answered exactly like one
  // that does not exist. One case swaps the last of the id's 32 characters for an X, which no
  // generated id contains, so 31 matching characters are not enough.
  const Case cases[] = {
      {"blank_name_before_404", "PUT", "/api/v1/integrations/nope", R"({"name":""})", 400,
       "error.connector.name_required"},
      {"blank_name", "PUT", "/api/v1/integrations/" + id, R"({"credentials":{"api_key":"new"}})", 400,
       "error.connector.name_required"},
      {"unknown_id", "PUT", "/api/v1/integrations/nope", R"({"name":"x","credentials":{"api_key":"new"}})", 404,
       "error.not_found"},
      {"other_company", "PUT", "/api/v1/integrations/" + id, R"({"company_id":"acme","name":"x"})", 404,
       "error.not_found"},
      {"id_in_other_case", "PUT", "/api/v1/integrations/" + id.substr(0, 31) + "X", R"({"name":"x"})", 404,
       "error.not_found"},
      {"delete_other_company", "DELETE", "/api/v1/integrations/" + id + "?company_id=acme", "", 404, "error.not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = send(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, error_key(c.error));
    // Checked after each case, so a write is pinned to the request that made it.
    EXPECT_EQ(row(id) + stored_credentials(id), before);
  }
}

// The settings and the credentials are one change: a failed credentials write undoes both.
TEST_F(IntegrationsApi, AFailedCredentialsWriteLeavesTheWholeRowAsItWas) {
  const std::string id = create({{"provider", "mollie"}, {"name", "M"}, {"credentials", {{"api_key", "old"}}}});
  // The trigger fires only for an UPDATE that sets credentials_enc. ABORT undoes just the failing
  // statement, so settings written by an earlier statement would stay unless the whole transaction
  // is rolled back.
  sql("CREATE TRIGGER refuse_credentials BEFORE UPDATE OF credentials_enc ON integrations "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  const std::string before = row(id) + stored_credentials(id);
  const Reply reply = send("PUT", "/api/v1/integrations/" + id, R"({"name":"New","credentials":{"api_key":"new"}})");
  EXPECT_EQ(reply.status, 500);
  // The client gets a general key; the database's own message does not appear in the answer.
  EXPECT_EQ(reply.json, error_key("error.internal"));
  EXPECT_EQ(row(id) + stored_credentials(id), before);
  // Without credentials the settings still change.
  EXPECT_EQ(send("PUT", "/api/v1/integrations/" + id, R"({"name":"New"})").status, 200);
  // The trigger is still in place, so this update succeeds only because it does not set
  // credentials_enc at all. The old sealed value remains.
  EXPECT_EQ(row(id), "default|mollie|New|null|enc:|1|0");
}

TEST_F(IntegrationsApi, BodiesTheReaderRefusesWriteNothing) {
  // The interval of 3 is a marker: no body below carries that value, so an update that slipped
  // through would change it.
  const std::string id = create({{"provider", "mollie"}, {"name", "M"}, {"sync_interval_minutes", 3}});
  // A fraction, a number given as text, both interval names at once, a null flag and text that is
  // not JSON. Each is refused while the body is being read, before any check on name or provider.
  const std::string bodies[] = {R"({"provider":"mollie","name":"M","sync_interval_minutes":15.5})",
                                R"({"provider":"mollie","name":"M","interval_minutes":"15"})",
                                R"({"provider":"mollie","name":"M","sync_interval_minutes":1,"interval_minutes":2})",
                                R"({"provider":"mollie","name":"M","active":null})", R"(not json)"};
  const std::pair<std::string, std::string> routes[] = {{"POST", "/api/v1/integrations"},
                                                        {"PUT", "/api/v1/integrations/" + id}};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    for (const auto& [method, path] : routes) {
      const Reply reply = send(method, path, body);
      // Only the error range is checked, not a particular status. What tells these refusals from
      // the handler's own is the next check, as the handler answers with a JSON error key.
      EXPECT_GE(reply.status, 400);
      EXPECT_TRUE(reply.json.is_discarded()) << reply.body;  // the reader's plain text
    }
  }
  // The count shows that no POST inserted a row, and the maximum shows that no PUT changed the one
  // there is.
  EXPECT_EQ(rows("SELECT count(*), max(sync_interval_minutes) FROM integrations"), "1|3");
}

TEST_F(IntegrationsApi, DeleteRemovesTheRowAndKeepsItsRuns) {
  const std::string id = create({{"provider", "stripe"}, {"name", "S"}});
  // Gives the integration a finished run, so that the last check can tell whether deleting takes
  // the history along.
  sql("INSERT INTO integration_runs (company_id, id, integration_id, started_at, finished_at, status, processed, "
      "skipped) VALUES ('default', 'r1', '" +
      id + "', 'a', 'b', 'ok', 1, 0)");
  const Reply first = send("DELETE", "/api/v1/integrations/" + id);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"status":"deleted"})");
  EXPECT_EQ(row(id), "");
  // Deleting is not repeatable: the second attempt finds no row and gives 404.
  const Reply second = send("DELETE", "/api/v1/integrations/" + id);
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.json, error_key("error.not_found"));
  EXPECT_EQ(rows("SELECT count(*) FROM integration_runs"), "1");
}

// --- reading ------------------------------------------------------------------------------

TEST_F(IntegrationsApi, ListAndDetailShowTheView) {
  EXPECT_EQ(send("GET", "/api/v1/integrations").body, R"({"items":[]})");
  const std::string older = create({{"company_id", "acme"},
                                    {"provider", "shopify"},
                                    {"name", "Winkel"},
                                    {"config", {{"base_url", "https://s"}}},
                                    {"sync_interval_minutes", 30}});
  const std::string newer = create({{"company_id", "acme"}, {"provider", "stripe"}, {"name", "Betalingen"}});
  // Inserted by SQL because creating it would be refused for the provider and would raise -3 to 0.
  // Its config is not valid JSON, and its creation date puts it last in a list that runs from
  // newest to oldest.
  sql("INSERT INTO integrations (company_id, id, provider, name, config_json, active, sync_interval_minutes, "
      "last_sync_at, last_status, last_note, created_at) VALUES ('acme', 'odd', 'exact', 'Oud', '{} x', 0, -3, "
      "'2024-01-01T00:00:00+00:00', 'ok', '3 orders', '2000-01-01T00:00:00+00:00')");

  // An integration that has never been synchronised shows its last_ members as null; they are
  // present, not left out.
  const json shopify_view = {{"active", true},
                             {"config", {{"base_url", "https://s"}}},
                             {"id", older},
                             {"last_note", nullptr},
                             {"last_status", nullptr},
                             {"last_sync_at", nullptr},
                             {"name", "Winkel"},
                             {"provider", "shopify"},
                             {"provider_label", "conn.shopify"},
                             {"sync_interval_minutes", 30}};
  // The view copes with stored values it cannot interpret: '{} x' becomes an empty object and an
  // unknown provider gets an empty label. The interval of -3 is shown as stored, because only
  // saving adjusts it.
  const json odd_view = {{"active", false},      {"config", json::object()},
                         {"id", "odd"},          {"last_note", "3 orders"},
                         {"last_status", "ok"},  {"last_sync_at", "2024-01-01T00:00:00+00:00"},
                         {"name", "Oud"},        {"provider", "exact"},
                         {"provider_label", ""}, {"sync_interval_minutes", -3}};

  const Reply list = send("GET", "/api/v1/integrations?company_id=%20acme%20");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json["items"].size(), 3u);
  EXPECT_EQ(list.json["items"][0]["id"], newer);
  EXPECT_EQ(list.json["items"][1], shopify_view);
  EXPECT_EQ(list.json["items"][2], odd_view);
  // Without company_id the list is that of the default company, which is still empty although acme
  // has three rows.
  EXPECT_EQ(send("GET", "/api/v1/integrations").body, R"({"items":[]})");

  EXPECT_EQ(send("GET", "/api/v1/integrations/" + older + "?company_id=acme").json, shopify_view);
  EXPECT_EQ(send("GET", "/api/v1/integrations/odd?company_id=acme").json, odd_view);
  // The same default applies to the detail route, so acme's integration is not found under its
  // bare id.
  const Reply elsewhere = send("GET", "/api/v1/integrations/" + older);
  EXPECT_EQ(elsewhere.status, 404);
  EXPECT_EQ(elsewhere.json, error_key("error.not_found"));
}

TEST_F(IntegrationsApi, CatalogueRouteIsNotAnIntegrationId) {
  // The path also has the shape of a detail request with the id "catalog", so the fixed route has
  // to win over the one with an id.
  const Reply reply = send("GET", "/api/v1/integrations/catalog?company_id=acme");
  ASSERT_EQ(reply.status, 200);
  std::vector<std::string> kinds;
  for (const auto& item : reply.json["items"]) kinds.push_back(item["kind"]);
  // The order is part of the check, since the vectors are compared element by element.
  EXPECT_EQ(kinds, (std::vector<std::string>{"woocommerce", "shopify", "lightspeed", "mollie", "stripe"}));
}

TEST_F(IntegrationsApi, EveryRouteIsForAdministrators) {
  const std::string clerk = server.session("clerk", false);
  const std::string id = create({{"provider", "stripe"}, {"name", "S"}});
  // Valid for both saving routes, so a refusal can only come from the role check and not from the
  // content.
  const std::string body = R"({"provider":"stripe","name":"S"})";
  const std::pair<std::string, std::string> routes[] = {
      {"GET", "/api/v1/integrations"},
      {"POST", "/api/v1/integrations"},
      {"GET", "/api/v1/integrations/catalog"},
      {"GET", "/api/v1/integrations/" + id},
      {"PUT", "/api/v1/integrations/" + id},
      {"DELETE", "/api/v1/integrations/" + id},
      {"POST", "/api/v1/integrations/" + id + "/test"},
  };
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(method + " " + path);
    // No session gives 401 and a session without the administrator role gives 403, so the two stay
    // distinguishable for a client.
    const Reply anonymous = call(server, method, path, "", body);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json, error_key("error.unauthorized"));
    const Reply refused = call(server, method, path, clerk, body);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json, error_key("error.forbidden"));
  }
  // The row outlived the refused PUT and DELETE requests; had a delete gone through, row would
  // return "".
  EXPECT_EQ(row(id), "default|stripe|S|null|NULL|1|0");
}

TEST(IntegrationsSingleUser, RoutesNeedNoSession) {
  TestServer server(build_router(), {.single_user = true});
  // The empty session is enough here, where the same call on an ordinary server gives 401.
  const Reply created = call(server, "POST", "/api/v1/integrations", "", R"({"provider":"stripe","name":"S"})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(call(server, "GET", "/api/v1/integrations/catalog").status, 200);
}

// --- connection test ----------------------------------------------------------------------

class ConnectionTest : public IntegrationsApi {
 protected:
  Reply test(const std::string& id, const std::string& query = "") {
    return send("POST", "/api/v1/integrations/" + id + "/test" + query);
  }
  // Everything the test may not touch: the integrations, their runs and the audit log.
  std::string written() const {
    // SELECT * takes in every column, so a test that stamped last_sync_at or last_status would be
    // noticed. The '#' keeps the three parts apart.
    return rows("SELECT * FROM integrations ORDER BY id") + "#" + rows("SELECT count(*) FROM integration_runs") + "#" +
           rows("SELECT count(*) FROM audit_log");
  }
  test::FakeHttp provider;
};

TEST_F(ConnectionTest, SendsOneGetWithTheProvidersAuthentication) {
  // The base ends in a slash and the expected targets start with "/base/", so joining must not
  // double the slash.
  const std::string base = provider.url("/base/");
  struct Case {
    const char* name;
    json body;
    std::string target;
    std::string header;
    std::string value;
  };
  // Providers differ in the config member that holds the address: base_url for the first three,
  // api_base for mollie and stripe. The first case leaves out consumer_secret, which then counts
  // as empty: "Y2s6" is the Base64 form of "ck:". The last one is inactive and is tested all the
  // same.
  const Case cases[] = {
      {"woocommerce",
       {{"provider", "woocommerce"}, {"config", {{"base_url", base}}}, {"credentials", {{"consumer_key", "ck"}}}},
       "/base/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed",
       "Authorization",
       "Basic Y2s6"},
      {"shopify",
       {{"provider", "shopify"}, {"config", {{"base_url", base}}}, {"credentials", {{"access_token", "shpat"}}}},
       "/base/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=1",
       "X-Shopify-Access-Token",
       "shpat"},
      {"lightspeed",
       {{"provider", "lightspeed"}, {"config", {{"base_url", base}}}, {"credentials", {{"api_token", "lt"}}}},
       "/base/api/v1/sales?status=completed&order=completed_at+asc",
       "Authorization",
       "Bearer lt"},
      {"mollie",
       {{"provider", "mollie"}, {"config", {{"api_base", base}}}, {"credentials", {{"api_key", "test_k"}}}},
       "/base/v2/payments?limit=1",
       "Authorization",
       "Bearer test_k"},
      {"stripe_inactive",
       {{"provider", "stripe"},
        {"active", false},
        {"config", {{"api_base", base}}},
        {"credentials", {{"secret_key", "sk"}}}},
       "/base/v1/charges?limit=1",
       "Authorization",
       "Bearer sk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = c.body;
    body["name"] = c.name;
    const std::string id = create(body);
    // The fake provider is shared by all cases, so only the increase in its count says anything
    // about this one.
    const std::size_t before = provider.request_count();
    // Taken after create, so whatever creating wrote is already part of the snapshot.
    const std::string stored = written();
    const Reply reply = test(id);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    // Fatal on a mismatch, because back() below would otherwise read an earlier case's request or
    // an empty list.
    ASSERT_EQ(provider.request_count(), before + 1);
    const auto request = provider.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.header(c.header), c.value);
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(written(), stored);
  }
}

TEST_F(ConnectionTest, JudgesOnlyTheFinalStatus) {
  // A second server on its own port, which makes it a different origin although the host is the
  // same.
  test::FakeHttp elsewhere;
  const std::string other_origin = elsewhere.url("/list");
  struct Case {
    const char* name;
    int status;
    std::string location;  // a redirect's target
    std::string content;
    std::string error;  // "" for ok
  };
  // Any content passes with 200 or 204, JSON or not. A redirect within the origin is followed and
  // the status at its end decides. One to another port is not followed and counts as a failure, as
  // does a 300 without a Location.
  const Case cases[] = {
      {"ok_json", 200, "", R"([{"id":1}])", ""},
      {"no_content", 204, "", "", ""},
      {"ok_not_json", 200, "", "<html>not json</html>", ""},
      {"redirect_same_origin", 301, "/final", "", ""},
      {"redirect_other_port", 302, other_origin, "", "error.connector.test_failed"},
      {"multiple_choices", 300, "", "", "error.connector.test_failed"},
      {"unauthorized", 401, "", R"({"error":"bad key"})", "error.connector.test_failed"},
      {"server_error", 500, "", "", "error.connector.test_failed"},
  };
  const std::string id = create({{"provider", "stripe"}, {"name", "S"}, {"config", {{"api_base", provider.url()}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures c by reference, which holds because test(id) waits for the answer within the same
    // iteration and the next iteration installs a new handler.
    provider.set_handler([&](const httplib::Request& req, httplib::Response& res) {
      // Has to come before the general answer: otherwise the redirect's target would send the same
      // redirect again.
      if (req.path == "/final") {
        res.set_content("fine", "text/plain");
        return;
      }
      res.status = c.status;
      if (!c.location.empty()) res.set_header("Location", c.location);
      if (!c.content.empty()) res.set_content(c.content, "application/json");
    });
    const Reply reply = test(id);
    if (c.error.empty()) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, R"({"status":"ok"})");
    } else {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json, error_key(c.error));
      // The provider's own error text must not be passed on to the client.
      EXPECT_EQ(reply.body.find("bad key"), std::string::npos);
    }
  }
  // Proves that the redirect to the other port was refused without contacting it, not merely
  // judged a failure afterwards.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ConnectionTest, RefusalsBeforeAndWithoutAnAnswer) {
  std::string closed;
  {
    // The server lives only inside this block. Its address is kept after it has gone, which gives
    // a port where nothing is expected to listen.
    test::FakeHttp gone;
    closed = gone.url();
  }
  const std::string host_port = provider.url().substr(7);  // no scheme
  // Stored by SQL, as the create route refuses this spelling of the provider.
  sql("INSERT INTO integrations (company_id, id, provider, name, created_at) VALUES "
      "('default', 'capital', 'Stripe', 'x', '2025-01-01T00:00:00+00:00')");
  struct Case {
    const char* name;
    json body;  // empty: the integration 'capital' stored above
    std::string query;
    int status;
    std::string error;
  };
  // A blank or absent base address has its own key, while one that is present but unusable is
  // reported as unreachable, just like a closed port. The last case has a null body and so uses
  // the row stored above. Its provider spelling matches none that the test supports, which gives
  // not_implemented instead of a connection attempt.
  const Case cases[] = {
      {"closed_port",
       {{"provider", "stripe"}, {"config", {{"api_base", closed}}}},
       "",
       400,
       "error.connector.unreachable"},
      {"base_without_scheme",
       {{"provider", "woocommerce"}, {"config", {{"base_url", host_port}}}},
       "",
       400,
       "error.connector.unreachable"},
      {"blank_after_host",
       {{"provider", "shopify"}, {"config", {{"base_url", provider.url() + " "}}}},
       "",
       400,
       "error.connector.unreachable"},
      {"blank_base_url",
       {{"provider", "shopify"}, {"config", {{"base_url", "  "}}}},
       "",
       400,
       "error.connector.base_url_required"},
      {"lightspeed_no_config", {{"provider", "lightspeed"}}, "", 400, "error.connector.base_url_required"},
      {"other_company",
       {{"provider", "stripe"}, {"config", {{"api_base", provider.url()}}}},
       "?company_id=acme",
       404,
       "error.not_found"},
      {"capitalised_provider", json(), "", 400, "error.connector.not_implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "capital";
    // json() in the table is null, not an empty object, and that is what selects the stored row.
    if (!c.body.is_null()) {
      json body = c.body;
      body["name"] = c.name;
      id = create(body);
    }
    const Reply reply = test(id, c.query);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, error_key(c.error));
  }
  // Several cases point at the running fake provider, so zero requests show that they were refused
  // before anything was sent.
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ConnectionTest, CompanyComesFromTheTrimmedQuery) {
  const std::string id = create(
      {{"company_id", "acme"}, {"provider", "mollie"}, {"name", "M"}, {"config", {{"api_base", provider.url()}}}});
  // No credentials are stored, yet the test succeeds: the provider's answer decides, not the
  // presence of a key.
  EXPECT_EQ(test(id, "?company_id=%20acme%20").status, 200);
  // Without the query the default company is searched, so the row that was just tested
  // successfully is not found.
  EXPECT_EQ(test(id).status, 404);
}

}  // namespace
}  // namespace kestrune::api
