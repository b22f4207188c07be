/*
 * Checks the helpers that prepare calls to the providers and pick single values out of JSON. The
 * list URLs are put together from a base address and an optional cursor, which goes into the query
 * percent-encoded. The other tests cover where the payment API base comes from, which invoice
 * number a payment names, and how stored JSON text and its members are read. Most rows hold
 * unusual input, and the expected value shows the fallback taken for it.
 */
#include "domain/provider_requests.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain::connectors {
namespace {

using nlohmann::json;

// The URL is built while the table is filled, which lets builders with different parameters share
// one loop.
struct UrlCase {
  const char* name;
  std::string url;
  std::string expected;
};

TEST(ProviderRequests, ListUrls) {
  const std::optional<std::string> none;
  // Differs from none in type only: a cursor that is present but empty must also leave the cursor
  // parameter out.
  const std::optional<std::string> empty = "";
  const UrlCase cases[] = {
      {"woo_plain", woocommerce_orders_url("https://shop.nl", none),
       "https://shop.nl/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"},
      {"woo_two_slashes_and_cursor", woocommerce_orders_url("https://shop.nl//", "2024-05-01T10:00:00"),
       "https://shop.nl/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"
       "&modified_after=2024-05-01T10%3A00%3A00"},
      {"woo_slash_then_blank_kept", woocommerce_orders_url("https://shop.nl/ ", none),
       "https://shop.nl/ /wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"},
      {"woo_empty_base", woocommerce_orders_url("", empty),
       "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed"},

      {"shopify_limit_0", shopify_orders_url("https://x.myshopify.com/", none, 0),
       "https://x.myshopify.com/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=0"},
      {"shopify_plus_and_ampersand", shopify_orders_url("https://x", "2024-05-01T10:00:00+02:00&a b", 50),
       "https://x/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=50"
       "&updated_at_min=2024-05-01T10%3A00%3A00%2B02%3A00%26a%20b"},

      {"lightspeed_trailing_slash", lightspeed_sales_url("https://ls/", none),
       "https://ls/api/v1/sales?status=completed&order=completed_at+asc"},
      {"lightspeed_cursor", lightspeed_sales_url("https://ls", "2024-05-01T10:00:00Z"),
       "https://ls/api/v1/sales?status=completed&order=completed_at+asc&since=2024-05-01T10%3A00%3A00Z"},
      {"lightspeed_empty_cursor", lightspeed_sales_url("https://ls", empty),
       "https://ls/api/v1/sales?status=completed&order=completed_at+asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.url, c.expected);
  }
}

TEST(ProviderRequests, CursorKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_cursor("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_cursor(" +&/=?%:"), "%20%2B%26%2F%3D%3F%25%3A");
  // Encoding works on bytes, not on characters: the two UTF-8 bytes of one accented letter give
  // two escapes.
  EXPECT_EQ(percent_encode_cursor("\xc3\xa9\x7f"), "%C3%A9%7F");
  EXPECT_EQ(percent_encode_cursor(" a "), "%20a%20");  // not trimmed
}

TEST(ProviderRequests, PaymentApiBases) {
  struct Case {
    const char* name;
    json config;
    std::string stripe;
    std::string mollie;
  };
  // An absent, non-text or blank api_base selects the public host. Other texts are used with their
  // trailing slashes cut and their blanks kept. "///" is not blank, so it does not select the
  // public host, and cutting leaves an empty text.
  const Case cases[] = {
      {"no_config_object", json::array({1}), "https://api.stripe.com", "https://api.mollie.com"},
      {"absent", json::object(), "https://api.stripe.com", "https://api.mollie.com"},
      {"null", {{"api_base", nullptr}}, "https://api.stripe.com", "https://api.mollie.com"},
      {"number", {{"api_base", 5}}, "https://api.stripe.com", "https://api.mollie.com"},
      {"blanks", {{"api_base", " \t "}}, "https://api.stripe.com", "https://api.mollie.com"},
      {"three_slashes", {{"api_base", "http://127.0.0.1:9///"}}, "http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"blanks_kept", {{"api_base", " http://h/ "}}, " http://h/ ", " http://h/ "},
      {"only_slashes", {{"api_base", "///"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripe_api_base(c.config), c.stripe);
    EXPECT_EQ(mollie_api_base(c.config), c.mollie);
  }
}

TEST(ProviderRequests, PaymentInvoiceNumber) {
  struct Case {
    const char* name;
    json payment;
    std::optional<std::string> expected;
  };
  // The metadata is used when its text is not blank after trimming; the number 12 is not
  // converted. Otherwise the description is trimmed and loses one leading "Factuur" or "Invoice",
  // in exactly this case, if a blank follows. Trimming comes first: "Factuur   " shrinks to
  // "Factuur", no blank is left behind the word, and it is kept as the number.
  const Case cases[] = {
      {"metadata_trimmed",
       {{"metadata", {{"invoice_number", "  2024-0012 "}}}, {"description", "Factuur 1"}},
       "2024-0012"},
      {"blank_metadata_falls_back",
       {{"metadata", {{"invoice_number", "  "}}}, {"description", "Factuur 2024-0007"}},
       "2024-0007"},
      {"number_metadata_falls_back", {{"metadata", {{"invoice_number", 12}}}, {"description", "x"}}, "x"},
      {"metadata_not_object", {{"metadata", "2024-1"}, {"description", "y"}}, "y"},
      {"factuur_prefix", {{"description", "Factuur 2024-0007"}}, "2024-0007"},
      {"invoice_prefix_blanks", {{"description", "  Invoice   2024-0008  "}}, "2024-0008"},
      {"lower_case_kept", {{"description", "factuur 2024-0009"}}, "factuur 2024-0009"},
      {"word_alone_kept", {{"description", "Factuur"}}, "Factuur"},
      {"one_prefix_only", {{"description", "Factuur Invoice 12"}}, "Invoice 12"},
      {"prefix_then_blanks", {{"description", "Factuur   "}}, "Factuur"},
      {"empty", {{"description", ""}}, std::nullopt},
      {"white_space", {{"description", " \n\t"}}, std::nullopt},
      {"absent", json::object(), std::nullopt},
      {"not_a_string", {{"description", 7}}, std::nullopt},
      {"not_an_object", json::array({"Factuur 1"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payment_invoice_number(c.payment), c.expected);
  }
}

TEST(ProviderRequests, StoredJsonIsOneValueOrAnEmptyObject) {
  // The library keeps object keys sorted, so "a" comes before "b" in the dump whatever their order
  // in the text.
  EXPECT_EQ(stored_json(R"( {"b":1,"a":[2]} )").dump(), R"({"a":[2],"b":1})");
  EXPECT_EQ(stored_json("[1,2]").dump(), "[1,2]");
  EXPECT_EQ(stored_json("null").dump(), "null");
  // This is well-formed JSON, so it falls back for its depth and not for its syntax.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& bad : std::vector<std::string>{"", "   ", "{", "{} x", "not json", too_deep}) {
    EXPECT_EQ(stored_json(bad), json::object()) << bad;
  }
}

// The empty result covers a missing member, one of another type and a value that is no object, so
// callers cannot tell these from an empty text. Nested members are not searched.
TEST(ProviderRequests, MemberTextReadsStringsOnlyAndUntrimmed) {
  const json config = {{"base_url", " https://x "}, {"port", 5}, {"nested", {{"base_url", "y"}}}};
  EXPECT_EQ(member_text(config, "base_url"), " https://x ");
  EXPECT_EQ(member_text(config, "port"), "");
  EXPECT_EQ(member_text(config, "missing"), "");
  EXPECT_EQ(member_text(json::array({"base_url"}), "base_url"), "");
}

}  // namespace
}  // namespace kestrune::domain::connectors
