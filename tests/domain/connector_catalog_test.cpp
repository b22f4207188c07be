/*
 * Checks the connector catalog from three sides: the entries themselves, the JSON written from
 * them, and lookup by provider word. The tests walk connector_catalog or fetch one entry through
 * find_connector, then pass it to catalog_entry_json. Order, spelling and absent members all
 * count, because lists and dumped text are compared exactly.
 */
#include "domain/connector_catalog.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain::connectors {
namespace {

using nlohmann::json;

TEST(ConnectorCatalog, ListsTheFiveProvidersInOrderAllImplemented) {
  std::vector<std::string> kinds;
  for (const auto& entry : connector_catalog()) {
    kinds.push_back(entry.kind);
    EXPECT_TRUE(catalog_entry_json(entry)["implemented"].get<bool>()) << entry.kind;
    // Comparing two conditions tests both directions: lightspeed has to be beta, and no other kind
    // may be. The next line does the same for the pos category.
    EXPECT_EQ(entry.status == Status::beta, entry.kind == "lightspeed");
    EXPECT_EQ(entry.category == Category::pos, entry.kind == "lightspeed");
    for (const auto* fields : {&entry.credential_fields, &entry.config_fields}) {
      // A field is secret exactly when its kind is password, in credentials and configuration
      // alike, so changing one without the other fails here.
      for (const auto& field : *fields) EXPECT_EQ(field.secret, field.kind == FieldKind::password) << field.name;
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"woocommerce", "shopify", "lightspeed", "mollie", "stripe"}));
}

// Optional members are left out, never null; Shopify's shop address keeps the name base_url.
TEST(ConnectorCatalog, EntriesAreWrittenWithTheirOptionalMembersLeftOut) {
  const json mollie = catalog_entry_json(*find_connector("mollie"));
  // Parsing and dumping the literal removes its layout, so only content is compared. An optional
  // member written as null would still show up as a difference.
  EXPECT_EQ(mollie.dump(), json::parse(R"({"category":"payment",
              "config_fields":[{"help_key":"conn.help.api_base","kind":"url","label_key":"conn.field.api_base",
                                "name":"api_base","secret":false}],
              "credential_fields":[{"kind":"password","label_key":"conn.field.api_key","name":"api_key","secret":true}],
              "description_key":"conn.mollie_desc","docs_url":"https://docs.mollie.com/reference/list-payments",
              "implemented":true,"kind":"mollie","label_key":"conn.mollie","status":"available"})")
                               .dump());

  const json woo = catalog_entry_json(*find_connector("woocommerce"));
  // This literal is not parsed first, so it must match the dump character for character, with
  // sorted keys and no spaces.
  EXPECT_EQ(woo["credential_fields"].dump(),
            R"([{"kind":"text","label_key":"conn.field.consumer_key","name":"consumer_key","secret":false},)"
            R"({"kind":"password","label_key":"conn.field.consumer_secret","name":"consumer_secret","secret":true}])");
  EXPECT_EQ(woo["config_fields"][1].dump(),
            R"({"kind":"bool","label_key":"conn.field.mark_paid","name":"mark_paid","secret":false})");

  const json shop_url = catalog_entry_json(*find_connector("shopify"))["config_fields"][0];
  EXPECT_EQ(shop_url["name"], "base_url");
  EXPECT_EQ(shop_url["label_key"], "conn.field.shop_url");
  EXPECT_TRUE(shop_url.contains("placeholder"));
  EXPECT_EQ(catalog_entry_json(*find_connector("stripe"))["config_fields"][0]["help_key"], "conn.help.api_base_stripe");
}

TEST(ConnectorCatalog, ProvidersAreMatchedByteForByte) {
  for (const char* word : {"woocommerce", "shopify", "lightspeed", "mollie", "stripe"}) {
    EXPECT_EQ(find_connector(word)->kind, word);
    EXPECT_TRUE(is_supported_provider(word));
  }
  // Near misses differ from a real word only by case or an outer space, which shows that lookup
  // neither folds nor trims.
  for (const char* word : {"WooCommerce", " stripe", "stripe ", "", "exact", "STRIPE"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(find_connector(word));
    EXPECT_FALSE(is_supported_provider(word));
  }
}

}  // namespace
}  // namespace kestrune::domain::connectors
