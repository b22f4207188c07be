#include "api/charges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/catalog_api_fixture.hpp"

namespace kestrune::api {
namespace {

using catalog_testing::CatalogClient;
using nlohmann::json;

json charge_body(const std::string& name, const std::string& amount = "0.50") {
  return {{"name", name}, {"amount", amount}, {"vat", "standard"}};
}

// "id name amount" of every listed charge, in list order.
std::vector<std::string> listed(CatalogClient& api, const std::string& query = "") {
  std::vector<std::string> out;
  const json items = api.get("/api/v1/charges" + query).json["items"];
  for (const auto& c : items) {
    out.push_back(c["id"].get<std::string>() + " " + c["name"].get<std::string>() + " " +
                  c["amount"].get<std::string>());
  }
  return out;
}

TEST(ChargeRoutes, CrudInTheQueryCompany) {
  CatalogClient api;
  EXPECT_EQ(api.get("/api/v1/charges").body, R"({"items":[]})");

  json first = charge_body("Verwijderingsbijdrage", " 12.50 ");
  first["id"] = "CHG-0007";        // never used by a create
  first["company_id"] = "elders";  // the query decides
  EXPECT_EQ(api.post("/api/v1/charges", first).body, R"({"id":"CHG-0001","status":"created"})");
  // Defaults: kind fixed, no country, active; members in name order.
  EXPECT_EQ(api.get("/api/v1/charges").body,
            R"({"items":[{"active":true,"amount":" 12.50 ","company_id":"default","country":null,)"
            R"("id":"CHG-0001","kind":"fixed","name":"Verwijderingsbijdrage","vat":"standard"}]})");

  json percentage = charge_body("Toeslag", "150");
  percentage["kind"] = "percentage";
  percentage["country"] = "BE";
  percentage["active"] = false;
  EXPECT_EQ(api.post("/api/v1/charges", percentage).json["id"], "CHG-0002");
  EXPECT_EQ(listed(api), (std::vector<std::string>{"CHG-0002 Toeslag 150", "CHG-0001 Verwijderingsbijdrage  12.50 "}));

  // An update replaces the whole row.
  EXPECT_EQ(api.put("/api/v1/charges/CHG-0002", charge_body("Statiegeld", "-2.50")).body,
            R"({"id":"CHG-0002","status":"updated"})");
  auto items = api.get("/api/v1/charges").json["items"];
  EXPECT_EQ(items[0]["name"], "Statiegeld");
  EXPECT_EQ(items[0]["kind"], "fixed");
  EXPECT_EQ(items[0]["country"], nullptr);
  EXPECT_EQ(items[0]["active"], true);

  EXPECT_EQ(api.del("/api/v1/charges/CHG-0002").body, R"({"id":"CHG-0002","status":"deleted"})");
  EXPECT_EQ(api.del("/api/v1/charges/CHG-0099").status, 200);
  EXPECT_EQ(listed(api), (std::vector<std::string>{"CHG-0001 Verwijderingsbijdrage  12.50 "}));

  // Each company has its own list and counter; the query company is trimmed.
  EXPECT_EQ(api.post("/api/v1/charges?company_id=%20b%20", charge_body("Porto")).json["id"], "CHG-0001");
  EXPECT_EQ(listed(api, "?company_id=b"), (std::vector<std::string>{"CHG-0001 Porto 0.50"}));
  EXPECT_EQ(listed(api).size(), 1u);
}

// A PUT may create a charge under an id the counter has not reached yet; the create that
// later draws that number takes the next free one instead of replacing it.
TEST(ChargeRoutes, APutToAnUnusedIdAndALaterPostNeverOverwriteEachOther) {
  CatalogClient api;
  EXPECT_EQ(api.put("/api/v1/charges/CHG-0001", charge_body("Handmatig")).body,
            R"({"id":"CHG-0001","status":"updated"})");
  EXPECT_EQ(api.post("/api/v1/charges", charge_body("Nieuw")).json["id"], "CHG-0002");
  EXPECT_EQ(api.put("/api/v1/charges/CHG-0003", charge_body("Vooruit")).status, 200);
  EXPECT_EQ(api.post("/api/v1/charges", charge_body("Daarna")).json["id"], "CHG-0004");
  EXPECT_EQ(listed(api), (std::vector<std::string>{"CHG-0004 Daarna 0.50", "CHG-0001 Handmatig 0.50",
                                                   "CHG-0002 Nieuw 0.50", "CHG-0003 Vooruit 0.50"}));

  // A blank path id draws a new id; the answer repeats the path id as sent.
  EXPECT_EQ(api.put("/api/v1/charges/%20", charge_body("Achteraf")).body, R"({"id":" ","status":"updated"})");
  EXPECT_EQ(listed(api).front(), "CHG-0005 Achteraf 0.50");
}

TEST(ChargeRoutes, RefusalsWriteNothing) {
  CatalogClient api;
  const std::pair<json, const char*> refusals[] = {
      {charge_body("  ", "abc"), "error.charge.name_required"},
      {charge_body("Porto", "12,50"), "error.charge.invalid_amount"},
      {charge_body("Porto", ""), "error.charge.invalid_amount"},
  };
  for (const auto& [body, key] : refusals) {
    SCOPED_TRACE(key);
    auto created = api.post("/api/v1/charges", body);
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(created.error_key(), key);
    EXPECT_EQ(api.put("/api/v1/charges/CHG-0001", body).error_key(), key);
  }
  json bad_kind = charge_body("Porto");
  bad_kind["kind"] = "vast";
  EXPECT_EQ(api.post("/api/v1/charges", bad_kind).status, 422);
  EXPECT_EQ(api.get("/api/v1/charges").body, R"({"items":[]})");
  EXPECT_EQ(api.post("/api/v1/charges", charge_body("Porto")).json["id"], "CHG-0001");  // no id was drawn
}

TEST(ChargeRoutes, DeletingALinkedChargeLeavesTheItemsLink) {
  CatalogClient api;
  api.post("/api/v1/charges", charge_body("Porto"));
  api.post("/api/v1/catalog", {{"kind", "product"},
                               {"description", "Fiets"},
                               {"unit_price", "500"},
                               {"vat", "standard"},
                               {"charge_ids", {"CHG-0001"}}});
  api.del("/api/v1/charges/CHG-0001");
  EXPECT_EQ(api.get("/api/v1/catalog/ART-00001").json["charge_ids"], json::array({"CHG-0001"}));
}

}  // namespace
}  // namespace kestrune::api
