/*
 * Checks how a stored integration becomes a usable connector and how that connector becomes a
 * provider request. The loading tests write rows by plain SQL, so that they can hold texts that
 * don't parse or decrypt, and read them back through load_connector. The request tests need no
 * database: they build connectors in memory and compare the complete URL and headers. In both
 * halves provider names must match exactly, while unusable credentials give empty values and not
 * an error.
 */
#include "service/connectors.hpp"

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::service {
namespace {

using nlohmann::json;
using storage::testing::error_of;
using storage::testing::MigratedDb;

// Keys with different fill bytes stand for different keys: what is sealed with one can't be opened
// with the other.
core::SecretKey key_of(std::uint8_t fill) {
  core::SecretKey key;
  key.fill(fill);
  return key;
}

// Holds one database and the key that load() uses. load() always asks for company "acme", so a row
// added for another company must stay out of its reach.
class ConnectorLoading : public ::testing::Test {
 protected:
  // Takes the credentials exactly as they are to be stored, so the caller decides whether they are
  // sealed, plain or damaged. Without a value the column becomes NULL.
  void add(const std::string& id, const std::string& provider, const std::string& config_json,
           const std::optional<std::string>& credentials_enc, const std::string& company = "acme") {
    auto lease = db.pool().acquire();
    SQLite::Statement st(
        lease.db(),
        "INSERT INTO integrations (company_id, id, provider, name, config_json, credentials_enc, "
        "created_at, last_cursor) VALUES (?1, ?2, ?3, 'n', ?4, ?5, '2025-01-01T00:00:00+00:00', 'c7')");
    st.bind(1, company);
    st.bind(2, id);
    st.bind(3, provider);
    st.bind(4, config_json);
    if (credentials_enc)
      st.bind(5, *credentials_enc);
    else
      st.bind(5);
    st.exec();
  }
  LoadedConnector load(const std::string& id) { return load_connector(db.pool(), key, "acme", id); }

  MigratedDb db;
  core::SecretKey key = key_of(7);
};

TEST_F(ConnectorLoading, ReadsRowConfigurationAndRevealedCredentials) {
  add("i1", "stripe", R"({"api_base":"http://x"})", core::seal_secret(R"({"secret_key":"sk"})", key));
  const LoadedConnector c = load("i1");
  EXPECT_EQ(c.company_id, "acme");
  EXPECT_EQ(c.integration.provider, "stripe");
  EXPECT_EQ(c.integration.last_cursor, "c7");
  EXPECT_EQ(c.config, json({{"api_base", "http://x"}}));
  EXPECT_EQ(c.credentials, json({{"secret_key", "sk"}}));
}

// A damaged configuration or credential text must not stop the connector from loading. It shows up
// as an empty object, and missing settings are noticed only when they are needed.
TEST_F(ConnectorLoading, UnusableStoredTextsGiveEmptyObjects) {
  struct Case {
    const char* name;
    std::string config_json;
    std::optional<std::string> credentials_enc;
    json config;
    json credentials;
  };
  // Any configuration that parses is kept, even an array. Credentials without a seal are used if
  // they are JSON, while sealed ones that open to plain text or were sealed with another key count
  // as absent.
  const Case cases[] = {
      {"null_credentials", "{}", std::nullopt, json::object(), json::object()},
      {"blank_credentials", "not json", "   ", json::object(), json::object()},
      {"array_config", "[1,2]", "", json::array({1, 2}), json::object()},
      {"bad_hex", "{}", "enc:zz", json::object(), json::object()},
      {"other_key", "{}", core::seal_secret(R"({"a":"b"})", key_of(9)), json::object(), json::object()},
      {"sealed_non_json", "{}", core::seal_secret("plain", key), json::object(), json::object()},
      {"unsealed_json_used_as_is", "{}", R"({"api_key":"k"})", json::object(), json({{"api_key", "k"}})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases share one database, so each row needs its own id, from i1 to i7.
    const std::string id = "i" + std::to_string(++n);
    add(id, "mollie", c.config_json, c.credentials_enc);
    const LoadedConnector loaded = load(id);
    EXPECT_EQ(loaded.config, c.config);
    EXPECT_EQ(loaded.credentials, c.credentials);
  }
}

// The row i2 exists but belongs to another company, and the answer is the same as for a missing
// one, so it doesn't reveal the row. Ids also differ by case: I1 doesn't find i1.
TEST_F(ConnectorLoading, RefusesAMissingIntegrationAndAnUnknownProvider) {
  add("i1", "WooCommerce", "{}", std::nullopt);
  add("i2", "stripe", "{}", std::nullopt, "other");
  EXPECT_EQ(error_of([&] { load("i1"); }), "Validation: error.connector.not_implemented");
  EXPECT_EQ(error_of([&] { load("i2"); }), "NotFound: Integration i2");
  EXPECT_EQ(error_of([&] { load("I1"); }), "NotFound: Integration I1");
}

// The row gets no id and no cursor, because provider_list_request receives the cursor as a
// separate argument.
LoadedConnector connector(const std::string& provider, json config, json credentials) {
  storage::Integration row;
  row.provider = provider;
  return {"acme", row, std::move(config), std::move(credentials)};
}

// Keeps the order of the headers, so the comparison also notices an extra or a moved one.
std::string headers_text(const std::vector<deliver::HttpHeader>& headers) {
  std::string out;
  for (const auto& h : headers) out += h.name + ": " + h.value + "\n";
  return out;
}

TEST(ProviderListRequest, UrlAndAuthenticationPerProvider) {
  // The "&x" at the end would start a new query parameter if it weren't encoded; it must arrive as
  // %26x inside the value.
  const std::string cursor = "2024-05-01T10:00:00+02:00&x";
  struct Case {
    const char* name;
    LoadedConnector connector;
    std::string url;
    std::string headers;
  };
  // The limit of 7 reaches shopify, mollie and stripe, while woocommerce asks for 25 and
  // lightspeed names no limit. Mollie and stripe leave the cursor out. A slash at the end of a
  // base URL must not be doubled, and a credential that is missing or not text, such as the number
  // 5, leaves the bearer token empty.
  const Case cases[] = {
      {"woocommerce",
       connector("woocommerce", {{"base_url", "https://shop/"}}, {{"consumer_key", "ck"}, {"consumer_secret", "cs"}}),
       "https://shop/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"
       "&modified_after=2024-05-01T10%3A00%3A00%2B02%3A00%26x&dates_are_gmt=true",
       "Authorization: Basic Y2s6Y3M=\n"},
      {"woocommerce_without_secret", connector("woocommerce", {{"base_url", "https://shop"}}, {{"consumer_key", "ck"}}),
       "https://shop/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"
       "&modified_after=2024-05-01T10%3A00%3A00%2B02%3A00%26x&dates_are_gmt=true",
       "Authorization: Basic Y2s6\n"},
      {"shopify", connector("shopify", {{"base_url", "https://s.myshopify.com"}}, {{"access_token", "tok"}}),
       "https://s.myshopify.com/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=7"
       "&updated_at_min=2024-05-01T10%3A00%3A00%2B02%3A00%26x",
       "X-Shopify-Access-Token: tok\n"},
      {"lightspeed", connector("lightspeed", {{"base_url", "https://ls"}}, json::array()),
       "https://ls/api/v1/sales?status=completed&order=completed_at+asc&since=2024-05-01T10%3A00%3A00%2B02%3A00%26x",
       "Authorization: Bearer \n"},
      {"mollie_public_base", connector("mollie", json::object(), {{"api_key", "live_k"}}),
       "https://api.mollie.com/v2/payments?limit=7", "Authorization: Bearer live_k\n"},
      {"stripe_own_base", connector("stripe", {{"api_base", "http://127.0.0.1:9/"}}, {{"secret_key", 5}}),
       "http://127.0.0.1:9/v1/charges?limit=7", "Authorization: Bearer \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProviderRequest request = provider_list_request(c.connector, cursor, 7);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(headers_text(request.headers), c.headers);
  }
}

// Three shops times three configurations give nine refusals: no URL, one of only white space, and
// one that isn't text. Mollie and stripe aren't listed because they have a public address to fall
// back on.
TEST(ProviderListRequest, ShopsNeedABaseUrl) {
  for (const char* provider : {"woocommerce", "shopify", "lightspeed"}) {
    for (const json& config : {json::object(), json({{"base_url", " \t"}}), json({{"base_url", 1}})}) {
      EXPECT_EQ(error_of([&] { provider_list_request(connector(provider, config, {}), std::nullopt, 1); }),
                "Validation: error.connector.base_url_required")
          << provider << " " << config.dump();
    }
  }
  // The name is checked before the configuration, so the capital S decides the error here.
  EXPECT_EQ(error_of([&] { provider_list_request(connector("Stripe", {}, {}), std::nullopt, 1); }),
            "Validation: error.connector.not_implemented");
}

}  // namespace
}  // namespace kestrune::service
