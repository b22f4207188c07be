/*
 * Runs the catalog routes against a server in single-user mode: item create, read, update and
 * delete, the list, and CSV export and import. Two builders supply the request bodies, one with
 * child lists and one with little more than the required members, which tests then alter. Answers
 * are often compared as exact text, so member order and number formatting are part of what is
 * checked. Most effects are confirmed by a later GET, since a status alone does not show what was
 * stored. Each test creates its own server, so drawn ids start again at ART-00001.
 */
#include "api/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/catalog_api_fixture.hpp"

namespace kestrune::api {
namespace {

using catalog_testing::CatalogClient;
using nlohmann::json;

// Deliberately untidy input: tiers out of order, two tiers for quantity 5, and a charge id sent
// twice. The tier priced "letters" causes no refusal and is replaced by the later one priced "10".
// The first test spells out how this body reads back.
json bundle_body() {
  return {
      {"kind", "product"},
      {"description", "Pakket"},
      {"unit", "doos"},
      {"unit_price", "12.50"},
      {"vat", "reduced"},
      {"tiers",
       {{{"min_qty", 10}, {"unit_price", "9"}},
        {{"min_qty", 1}, {"unit_price", "11"}},
        {{"min_qty", 5}, {"unit_price", "letters"}},
        {{"min_qty", 5}, {"unit_price", "10"}}}},
      {"components",
       {{{"item_id", "ART-9"}, {"quantity", "2"}}, {{"item_id", "X"}, {"quantity", "1.5"}, {"description", "los"}}}},
      {"charge_ids", {"CHG-0002", "CHG-0001", "CHG-0002"}}};
}

// Leaves out the unit and the lists, so tests that use it also cover the values an item gets
// without them. The price is text and is passed on as written, which lets the same builder make
// bodies with a bad price.
json plain_body(const std::string& description, const std::string& price = "1.00") {
  return {{"kind", "service"}, {"description", description}, {"unit_price", price}, {"vat", "standard"}};
}

TEST(CatalogRoutes, ItemCrudWithTiersComponentsAndCharges) {
  CatalogClient api;
  auto created = api.post("/api/v1/catalog", bundle_body());
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, R"({"id":"ART-00001","status":"created"})");

  // Members in name order; tiers by min_qty (the later of two equal ones kept), components
  // as sent, charge ids sorted and stored once.
  auto read = api.get("/api/v1/catalog/ART-00001");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(
      read.body,
      R"({"charge_ids":["CHG-0001","CHG-0002"],"company_id":"default",)"
      R"("components":[{"description":"","item_id":"ART-9","quantity":"2"},{"description":"los","item_id":"X","quantity":"1.5"}],)"
      R"("description":"Pakket","id":"ART-00001","kind":"product","price_includes_vat":false,)"
      R"("tiers":[{"min_qty":1,"unit_price":"11"},{"min_qty":5,"unit_price":"10"},{"min_qty":10,"unit_price":"9"}],)"
      R"("unit":"doos","unit_price":"12.50","vat":"reduced"})");
  // The list carries the same full object as a single read, child lists included.
  EXPECT_EQ(api.get("/api/v1/catalog").json["items"], json::array({read.json}));

  // An update without lists removes every child; the body's id is not used.
  json update = plain_body("Pakket groot", " 15 ");
  update["id"] = "ART-77777";
  auto updated = api.put("/api/v1/catalog/ART-00001", update);
  EXPECT_EQ(updated.body, R"({"id":"ART-00001","status":"updated"})");
  auto after = api.get("/api/v1/catalog/ART-00001").json;
  // An update replaces the item instead of merging into it: the unit "doos" is gone because the
  // new body has none. The price is stored as the text received, with its spaces, although it was
  // accepted as a number.
  EXPECT_EQ(after["description"], "Pakket groot");
  EXPECT_EQ(after["unit_price"], " 15 ");
  EXPECT_EQ(after["unit"], nullptr);
  EXPECT_EQ(after["tiers"], json::array());
  EXPECT_EQ(after["components"], json::array());
  EXPECT_EQ(after["charge_ids"], json::array());
  EXPECT_EQ(api.get("/api/v1/catalog/ART-77777").status, 404);

  EXPECT_EQ(api.del("/api/v1/catalog/ART-00001").body, R"({"id":"ART-00001","status":"deleted"})");
  auto gone = api.get("/api/v1/catalog/ART-00001");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error_key":"error.not_found"})");
  EXPECT_EQ(api.del("/api/v1/catalog/ART-00001").status, 200);  // nothing left: still "deleted"
  // Deleting a missing item succeeds, but updating one does not: a PUT here does not create the
  // item.
  EXPECT_EQ(api.put("/api/v1/catalog/ART-00001", plain_body("x")).status, 404);
  EXPECT_EQ(api.get("/api/v1/catalog").body, R"({"items":[]})");
}

TEST(CatalogRoutes, IdsCompaniesAndRefusals) {
  CatalogClient api;
  json given = plain_body("Gegeven");
  given["id"] = " A1 ";
  given["company_id"] = "elders";  // the query decides, and there is none
  // A chosen id is kept exactly, outer spaces included, so the reads below must encode them as
  // %20. The company in the query is trimmed instead: "%20b%20" becomes "b".
  EXPECT_EQ(api.post("/api/v1/catalog", given).json["id"], " A1 ");
  EXPECT_EQ(api.get("/api/v1/catalog/%20A1%20").json["company_id"], "default");
  // Ids are unique within one company: the same id gives a conflict here, yet is accepted for
  // company "b" in the next request.
  EXPECT_EQ(api.post("/api/v1/catalog", given).status, 409);
  EXPECT_EQ(api.post("/api/v1/catalog?company_id=%20b%20", given).status, 200);
  EXPECT_EQ(api.get("/api/v1/catalog/%20A1%20?company_id=b").json["company_id"], "b");

  json blank_id = plain_body("Getrokken");
  blank_id["id"] = "   ";
  // A blank id counts as none, so one is drawn. The counter still starts at 1, because storing "
  // A1 " did not move it.
  EXPECT_EQ(api.post("/api/v1/catalog", blank_id).json["id"], "ART-00001");
  EXPECT_EQ(api.post("/api/v1/catalog", plain_body("Volgende")).json["id"], "ART-00002");

  struct Refusal {
    const char* name;
    json body;
    const char* key;
  };
  // The first body has a blank description and a bad price and gets the description error, which
  // fixes the order of the two checks.
  const Refusal refusals[] = {
      {"blank description first", plain_body("  ", "abc"), "error.catalog.description_required"},
      {"negative price", plain_body("x", "-0.01"), "error.catalog.invalid_price"},
      {"decimal comma", plain_body("x", "12,50"), "error.catalog.invalid_price"},
      {"empty price", plain_body("x", ""), "error.catalog.invalid_price"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto answer = api.post("/api/v1/catalog", r.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.error_key(), r.key);
  }
  // Zero is a valid price and so is exponent notation; 2.5E-1 stands for 0.25.
  EXPECT_EQ(api.post("/api/v1/catalog", plain_body("Nul", "0")).status, 200);
  EXPECT_EQ(api.post("/api/v1/catalog", plain_body("Wetenschap", "2.5E-1")).status, 200);

  // The body readers refuse before anything is stored.
  EXPECT_EQ(api.send_text("POST", "/api/v1/catalog", plain_body("x").dump(), "text/plain").status, 415);
  // A missing required member gives 422, whereas a member that is present but has an unacceptable
  // value gives 400, as in the table above.
  json no_kind = plain_body("x");
  no_kind.erase("kind");
  EXPECT_EQ(api.post("/api/v1/catalog", no_kind).status, 422);
  // The five are " A1 ", the two drawn ids, "Nul" and "Wetenschap". The copy of " A1 " in company
  // "b" does not count, and the refused bodies left nothing.
  EXPECT_EQ(api.get("/api/v1/catalog").json["items"].size(), 5u);
}

// A client may choose an id that the counter reaches later; the drawn id then skips it.
TEST(CatalogRoutes, ADrawnIdNeverTakesAChosenOne) {
  CatalogClient api;
  json chosen = plain_body("Gekozen");
  chosen["id"] = "ART-00001";
  api.post("/api/v1/catalog", chosen);
  EXPECT_EQ(api.post("/api/v1/catalog", plain_body("Getrokken")).json["id"], "ART-00002");
  EXPECT_EQ(api.get("/api/v1/catalog/ART-00001").json["description"], "Gekozen");
}

TEST(CatalogRoutes, NeedASession) {
  // Uses a plain TestServer instead of CatalogClient, whose single-user mode lets requests through
  // without a session.
  testing::TestServer server;
  EXPECT_EQ(testing::raw_status(server.raw_get("/api/v1/catalog")), 401);
  EXPECT_EQ(testing::raw_status(server.raw_get("/api/v1/charges")), 401);
  // The header line is placed in the request text as it stands, so it needs its own line ending.
  // The session is not an administrator's, which shows that the export is open to ordinary users.
  const std::string session = "x-session-id: " + server.session("piet", false) + "\r\n";
  EXPECT_EQ(testing::raw_status(server.raw_get("/api/v1/catalog/export.csv", "GET", session)), 200);
}

TEST(CatalogRoutes, ListSearchesAndOrdersByDescriptionBytes) {
  CatalogClient api;
  for (const char* d : {"appel", "Cabine", "Zeep", "Abc"}) api.post("/api/v1/catalog", plain_body(d));
  const auto descriptions = [&](const std::string& target) {
    std::vector<std::string> out;
    // Kept in a named value before the loop: before C++23, looping straight over a member of the
    // temporary reply would leave the range pointing into a destroyed object.
    const json items = api.get(target).json["items"];
    for (const auto& item : items) out.push_back(item["description"]);
    return out;
  };
  // Byte order puts capitals before small letters, so "appel" comes after "Zeep".
  EXPECT_EQ(descriptions("/api/v1/catalog"), (std::vector<std::string>{"Abc", "Cabine", "Zeep", "appel"}));
  // The search ignores case and matches anywhere in the description: "ab" finds the start of "Abc"
  // and the middle of "Cabine". A search of only spaces filters nothing.
  EXPECT_EQ(descriptions("/api/v1/catalog?search=ab"), (std::vector<std::string>{"Abc", "Cabine"}));
  EXPECT_EQ(descriptions("/api/v1/catalog?search=%20%20").size(), 4u);
  // None of the descriptions contains an underscore, yet the four are found, so it is not looked
  // up as a literal character.
  EXPECT_EQ(descriptions("/api/v1/catalog?search=_").size(), 4u);
  EXPECT_EQ(descriptions("/api/v1/catalog?company_id=other").size(), 0u);
  // A parameter given twice is refused; neither value is picked.
  EXPECT_EQ(api.get("/api/v1/catalog?search=a&search=b").status, 400);
}

// The item row and its children are written in one transaction: a failure while writing the
// children leaves the stored item exactly as it was.
TEST(CatalogRoutes, AFailingUpdateKeepsTheOldItemAndChildren) {
  CatalogClient api;
  api.post("/api/v1/catalog", bundle_body());
  const std::string before = api.get("/api/v1/catalog/ART-00001").body;
  {
    // The trigger makes the database itself fail, but only for a tier priced 'boom', so the item
    // created above is untouched. It is part of the schema and therefore also works on the other
    // connections of the pool. The block ends the lease before the next request.
    auto lease = api.server().pool().acquire();
    lease.db().exec(
        "CREATE TRIGGER refuse_tier BEFORE INSERT ON catalog_tiers WHEN NEW.unit_price = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'tier refused'); END;");
  }
  json update = plain_body("Nieuw");
  // Only the second tier trips the trigger. In the order sent, the failure falls midway through
  // the children, where an update without a transaction could leave the item half changed.
  update["tiers"] = {{{"min_qty", 1}, {"unit_price", "1"}}, {{"min_qty", 2}, {"unit_price", "boom"}}};
  update["charge_ids"] = {"CHG-0009"};
  auto failed = api.put("/api/v1/catalog/ART-00001", update);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.error_key(), "error.internal");
  EXPECT_EQ(api.get("/api/v1/catalog/ART-00001").body, before);

  // A refused update writes nothing either.
  EXPECT_EQ(api.put("/api/v1/catalog/ART-00001", plain_body(" ")).status, 400);
  EXPECT_EQ(api.get("/api/v1/catalog/ART-00001").body, before);
}

TEST(CatalogRoutes, FileRoutesWinOverItemIds) {
  CatalogClient api;
  json named = plain_body("Heet import");
  named["id"] = "import";
  api.post("/api/v1/catalog", named);
  named["id"] = "export.csv";
  api.post("/api/v1/catalog", named);
  // An item with this id exists, but the path belongs to the import route, which does not accept
  // GET. The answer is 405 and the request does not fall through to the item route.
  EXPECT_EQ(api.get("/api/v1/catalog/import").status, 405);
  auto exported = api.get("/api/v1/catalog/export.csv");
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(exported.header("Content-Disposition"), "attachment; filename=\"catalogus.csv\"");
  // Both items were stored and can still be found in the list, even though a GET by id does not
  // reach them.
  EXPECT_EQ(api.get("/api/v1/catalog").json["items"].size(), 2u);
}

TEST(CatalogExport, ByteExactFileOfTheQueryCompany) {
  CatalogClient api;
  // A company without items still gets the header line, so the file has its columns even when
  // empty.
  EXPECT_EQ(api.get("/api/v1/catalog/export.csv").body, "kind,description,unit,unit_price,vat,price_includes_vat\n");

  // The description holds a comma, quotes and a line break: the export wraps the field in quotes
  // and doubles the inner ones. A missing unit becomes an empty field, "1e3" is written as stored,
  // and rows follow the byte order of the list.
  json quoted = bundle_body();
  quoted["description"] = "Zeep, \"groen\"\nlos";
  quoted["price_includes_vat"] = true;
  api.post("/api/v1/catalog?company_id=c", quoted);
  api.post("/api/v1/catalog?company_id=c", plain_body("appel", "1e3"));
  EXPECT_EQ(api.get("/api/v1/catalog/export.csv?company_id=%20c").body,
            "kind,description,unit,unit_price,vat,price_includes_vat\n"
            "product,\"Zeep, \"\"groen\"\"\nlos\",doos,12.50,reduced,true\n"
            "service,appel,,1e3,standard,false\n");
}

TEST(CatalogImport, CompanyFromTheBodyBeforeTheQuery) {
  CatalogClient api;
  const std::string file = "artikel;bedrag\nKoffie;2,50\nkoffie;3,00\nThee;abc\n;1\n";
  auto answer = api.post("/api/v1/catalog/import?company_id=q", {{"content", file}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"created":1,"errors":["4"],"skipped":2,"updated":1})");
  auto items = api.get("/api/v1/catalog?company_id=q").json["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["description"], "koffie");
  EXPECT_EQ(items[0]["unit_price"], "3.00");

  api.post("/api/v1/catalog/import?company_id=q", {{"company_id", " b "}, {"content", file}});
  EXPECT_EQ(api.get("/api/v1/catalog?company_id=b").json["items"].size(), 1u);
  // A blank company in the body still outranks the query: the item goes to the default company,
  // not to "q".
  api.post("/api/v1/catalog/import?company_id=q", {{"company_id", "  "}, {"content", file}});
  EXPECT_EQ(api.get("/api/v1/catalog").json["items"].size(), 1u);

  // Three separate refusals: content with only white space, a header without a recognised column,
  // and a body without the content member, which gives 422.
  auto empty = api.post("/api/v1/catalog/import", {{"content", " \n "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.error_key(), "error.catalog.import_empty");
  EXPECT_EQ(api.post("/api/v1/catalog/import", {{"content", "a;b\n"}}).error_key(), "error.catalog.import_no_columns");
  EXPECT_EQ(api.post("/api/v1/catalog/import", {{"company_id", "x"}}).status, 422);
}

TEST(CatalogImport, ImportOfTheExportReproducesTheCatalog) {
  CatalogClient api;
  const char* const vats[] = {"standard", "reduced", "zero", "exempt", "reverse"};
  // Spreads the difficult cases over five items: each VAT value once, both kinds, an exponent
  // price at 2, no unit at 1, a comma in the unit at 3, and quotes with a line break at 4.
  for (int i = 0; i < 5; ++i) {
    json item = plain_body("Artikel " + std::to_string(i), i == 2 ? "1e3" : std::to_string(i) + ".50");
    item["kind"] = i % 2 ? "service" : "product";
    item["vat"] = vats[i];
    item["price_includes_vat"] = i % 2 == 0;
    if (i != 1) item["unit"] = i == 3 ? "kg, los" : "stuk";
    if (i == 4) item["description"] = "Pakket, \"groot\"\nmet regel";
    if (i == 0) item["description"] = "=1+1";  // a formula start: guarded out, unguarded in
    // A leading minus is another formula start, this time in the unit column.
    if (i == 2) item["unit"] = "-stuk";
    api.post("/api/v1/catalog?company_id=bron", item);
  }
  const std::string file = api.get("/api/v1/catalog/export.csv?company_id=bron").body;
  auto imported = api.post("/api/v1/catalog/import", {{"company_id", "doel"}, {"content", file}});
  EXPECT_EQ(imported.body, R"({"created":5,"errors":[],"skipped":0,"updated":0})");
  // Comparing the second export with the first also covers row order, quoting and the formula
  // guard.
  EXPECT_EQ(api.get("/api/v1/catalog/export.csv?company_id=doel").body, file);

  auto source = api.get("/api/v1/catalog?company_id=bron").json["items"];
  auto copy = api.get("/api/v1/catalog?company_id=doel").json["items"];
  ASSERT_EQ(copy.size(), source.size());
  // The export has no columns for id and company, so these are removed from both sides and
  // everything else must be equal. Pairing by index works because both lists are ordered by
  // description and the five descriptions differ.
  for (std::size_t i = 0; i < copy.size(); ++i) {
    for (auto* item : {&source[i], &copy[i]}) {
      item->erase("id");
      item->erase("company_id");
    }
    EXPECT_EQ(copy[i], source[i]);
  }

  // Importing the same file again updates every item in place.
  auto again = api.post("/api/v1/catalog/import?company_id=doel", {{"content", file}});
  // Items are matched on their description, so a repeated import creates no duplicates. This body
  // names no company, so the one in the query is used.
  EXPECT_EQ(again.body, R"({"created":0,"errors":[],"skipped":0,"updated":5})");
}

}  // namespace
}  // namespace kestrune::api
