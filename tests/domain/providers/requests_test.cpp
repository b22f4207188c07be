/*
 * Checks the small text and JSON helpers behind provider requests: cursor encoding, the choice of
 * the API address, the invoice number of a payment, and the reading of stored configuration. Apart
 * from the encoder, they meet input of an unexpected shape with a default, an absent optional, an
 * empty object or an empty text instead of a failure. They differ in how they treat blanks: some
 * trim, some use blanks just to decide on the fallback, and some pass the text on untouched.
 */
#include "domain/providers/requests.hpp"

#include "domain/providers/payments.hpp"
#include "domain/providers/reading.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain::providers {
namespace {

using nlohmann::json;

TEST(ProviderRequests, CursorKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_cursor("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_cursor(" +&/=?%:"), "%20%2B%26%2F%3D%3F%25%3A");
  // Encoding works byte by byte with upper-case hex digits, so the two UTF-8 bytes C3 A9 of one
  // letter give two escapes, and the control byte 7F is escaped too.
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
  // The default replaces a missing member, one that is no string and one with nothing but blanks.
  // Other text keeps its blanks and loses just the slashes at its very end: in the row blanks_kept
  // the last character is a blank, so the slash before it stays. Text of slashes alone is not
  // blank, so it becomes empty and not the default.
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
    EXPECT_EQ(api_base(c.config, "https://api.stripe.com"), c.stripe);
    EXPECT_EQ(api_base(c.config, "https://api.mollie.com"), c.mollie);
  }
}

TEST(ProviderRequests, PaymentInvoiceNumber) {
  struct Case {
    const char* name;
    json payment;
    std::optional<std::string> expected;
  };
  // Metadata wins when it holds a non-blank string; otherwise the description is used. That is
  // trimmed first, and then one leading Factuur or Invoice goes if blanks follow it. So "Factuur
  // " is already "Factuur" when the prefix is looked for and stays whole, "Factuur Invoice 12"
  // loses one word, and the lower-case word does not count as a prefix.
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
  // The members come back sorted by name because the default object of the JSON library is an
  // ordered map.
  EXPECT_EQ(stored_json(R"( {"b":1,"a":[2]} )").dump(), R"({"a":[2],"b":1})");
  EXPECT_EQ(stored_json("[1,2]").dump(), "[1,2]");
  EXPECT_EQ(stored_json("null").dump(), "null");
  // Well-formed JSON, but 200 levels deep, so the empty object expected for it comes from a limit
  // on nesting and not from broken syntax.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& bad : std::vector<std::string>{"", "   ", "{", "{} x", "not json", too_deep}) {
    EXPECT_EQ(stored_json(bad), json::object()) << bad;
  }
}

TEST(ProviderRequests, TextMemberOrEmptyReadsStringsOnlyAndUntrimmed) {
  const json config = {{"base_url", " https://x "}, {"port", 5}, {"nested", {{"base_url", "y"}}}};
  // The blanks stay, so a caller that needs trimmed text has to trim it.
  EXPECT_EQ(text_member_or_empty(config, "base_url"), " https://x ");
  EXPECT_EQ(text_member_or_empty(config, "port"), "");
  EXPECT_EQ(text_member_or_empty(config, "missing"), "");
  EXPECT_EQ(text_member_or_empty(json::array({"base_url"}), "base_url"), "");
}

}  // namespace
}  // namespace kestrune::domain::providers
