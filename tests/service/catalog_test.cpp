/*
 * Checks validation, creation, update and search of catalog items, and the loading of a company's
 * dunning levels. Items are built by one helper, saved through the service and read back through
 * the storage layer or SQL, so the tests see what was really stored. Refusals are turned into
 * short strings of status and error key, which lets a table or a single comparison cover success
 * and failure alike. Several tests also follow the number sequence, which must not move when a
 * save fails.
 */
#include "service/catalog.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "service/dunning.hpp"
#include "storage/catalog_store.hpp"
#include "storage/fixture.hpp"

namespace kestrune::service {
namespace {

using core::ApiError;
using storage::testing::MigratedDb;

// The company is fixed to "c1", the one the fixture's get() reads from.
domain::CatalogItem item(std::string id, std::string description, std::string price = "1.00") {
  domain::CatalogItem it;
  it.company_id = "c1";
  it.id = std::move(id);
  it.description = std::move(description);
  it.unit_price = std::move(price);
  return it;
}

// "ok", or the refusal as "kind key".
template <class F>
std::string outcome(F&& f) {
  // Only ApiError is turned into text; another exception escapes and fails the test. A refusal
  // reads like "409 error.already_exists".
  try {
    f();
    return "ok";
  } catch (const ApiError& e) {
    return std::to_string(static_cast<int>(e.status())) + " " + e.error_key();
  }
}

TEST(ValidateCatalogItem, DescriptionFirstThenPrice) {
  struct Case {
    const char* name;
    const char* description;
    const char* price;
    const char* expected;
  };
  // The description is checked before the price, so a blank one with price "abc" reports the
  // description. A no-break space counts as blank too. Zero is an allowed price, and the decimal
  // sign must be a point.
  const Case cases[] = {
      {"zero", "Box", "0", "ok"},
      {"two decimals", "Box", "12.50", "ok"},
      {"padded", "Box", " 12.50 ", "ok"},
      {"scientific", "Box", "1.5e2", "ok"},
      {"padded description", " Box ", "1", "ok"},

      {"blank description", " \t ", "1", "400 error.catalog.description_required"},
      {"blank description before bad price", "", "abc", "400 error.catalog.description_required"},
      {"no-break space only", "\xC2\xA0", "1", "400 error.catalog.description_required"},
      {"one cent below zero", "Box", "-0.01", "400 error.catalog.invalid_price"},
      {"word", "Box", "abc", "400 error.catalog.invalid_price"},
      {"empty price", "Box", "", "400 error.catalog.invalid_price"},
      {"decimal comma", "Box", "1,50", "400 error.catalog.invalid_price"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome([&] { validate_catalog_item(item("X", c.description, c.price)); }), c.expected);
  }
}

// The test framework builds a new fixture for each test, so every test starts with its own
// database and untouched sequences.
class CatalogServiceTest : public ::testing::Test {
 protected:
  std::optional<domain::CatalogItem> get(const std::string& id) { return storage::get_catalog_item(db.tx(), "c1", id); }
  MigratedDb db;
};

TEST_F(CatalogServiceTest, CreateDrawsTheNextFreeNumberOrKeepsTheGivenId) {
  // The counter holds the last number drawn, so 6 makes the next one ART-00007.
  ASSERT_EQ(db.exec("INSERT INTO sequences (company_id, name, current) VALUES ('c1', 'catalog', 6)"), "");
  EXPECT_EQ(catalog::create_item(db.pool(), item("", "Drawn")), "ART-00007");
  // A given id is stored as it stands. With its spaces it differs from the plain ART-00008 created
  // next, so the two do not collide.
  EXPECT_EQ(catalog::create_item(db.pool(), item(" ART-00008 ", "Given, untrimmed")), " ART-00008 ");
  EXPECT_EQ(catalog::create_item(db.pool(), item("ART-00008", "Given")), "ART-00008");
  // A blank id asks for a drawn number. The counter stands at 7 and number 8 is taken by a given
  // id, so the draw moves on to 9.
  EXPECT_EQ(catalog::create_item(db.pool(), item("  ", "Drawn past the given one")), "ART-00009");
  EXPECT_EQ(get("ART-00009")->description, "Drawn past the given one");

  EXPECT_EQ(outcome([&] { catalog::create_item(db.pool(), item("ART-00008", "Again")); }), "409 error.already_exists");
  EXPECT_EQ(outcome([&] { catalog::create_item(db.pool(), item("", "")); }), "400 error.catalog.description_required");
  // Neither the duplicate nor the invalid item has moved the counter on from 9.
  EXPECT_EQ(db.rows("SELECT current FROM sequences WHERE name = 'catalog'"), "9");
  EXPECT_EQ(get("ART-00008")->description, "Given");
}

TEST_F(CatalogServiceTest, UpdateNeedsAnExistingItemAndReplacesItsChildren) {
  auto it = item("A", "Old");
  it.tiers = {{1, "1.00"}, {10, "0.80"}};
  it.charge_ids = {"CHG-0001"};
  catalog::create_item(db.pool(), it);

  // Carries no tiers or charges. An update replaces the children as a whole, so the stored ones
  // must be gone afterwards.
  auto changed = item("A", "New", "2.00");
  catalog::update_item(db.pool(), changed);
  auto stored = get("A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description, "New");
  EXPECT_TRUE(stored->tiers.empty());
  EXPECT_TRUE(stored->charge_ids.empty());

  EXPECT_EQ(outcome([&] { catalog::update_item(db.pool(), item("B", "Ghost")); }), "404 error.not_found");
  EXPECT_EQ(outcome([&] { catalog::update_item(db.pool(), item("A", "New", "-1")); }),
            "400 error.catalog.invalid_price");
  // The refused update must not have created the item it could not find.
  EXPECT_EQ(get("B"), std::nullopt);
}

TEST_F(CatalogServiceTest, FailedSaveKeepsTheStoredItemAndDrawsNothing) {
  auto it = item("A", "Old");
  it.tiers = {{1, "1.00"}};
  it.components = {{"B", "1", ""}};
  catalog::create_item(db.pool(), it);
  // The trigger makes a save fail partway, at the insert of a component named BOOM. Anything
  // written before that point has to be rolled back, which the old description, tiers and
  // components below confirm.
  ASSERT_EQ(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON catalog_components WHEN NEW.component_item_id = 'BOOM' "
                    "BEGIN SELECT RAISE(ABORT, 'boom'); END"),
            "");
  auto bad = item("A", "New");
  bad.tiers = {{2, "0.50"}};
  bad.components = {{"BOOM", "1", ""}};
  EXPECT_EQ(outcome([&] { catalog::update_item(db.pool(), bad); }), "500 error.internal");
  auto stored = get("A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description, "Old");
  EXPECT_EQ(stored->tiers, (std::vector<domain::PriceTier>{{1, "1.00"}}));
  EXPECT_EQ(stored->components, (std::vector<domain::BundleComponent>{{"B", "1", ""}}));

  // An empty id makes the create draw a number before it fails. The next item getting ART-00001
  // shows that the draw was undone with the rest.
  bad.id = "";
  EXPECT_EQ(outcome([&] { catalog::create_item(db.pool(), bad); }), "500 error.internal");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM catalog_items"), "1");
  EXPECT_EQ(catalog::create_item(db.pool(), item("", "Next")), "ART-00001");
}

TEST_F(CatalogServiceTest, ListItemsTrimsTheSearch) {
  catalog::create_item(db.pool(), item("", "Blue widget"));
  catalog::create_item(db.pool(), item("", "Apple"));
  auto found = catalog::list_items(db.pool(), "c1", "  widget ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description, "Blue widget");
  // Without a search text both items come back.
  EXPECT_EQ(catalog::list_items(db.pool(), "c1", std::nullopt).size(), 2u);
}

TEST(LoadDunningLevels, OwnLevelsOnlyByOrdinal) {
  MigratedDb db;
  // Inserted out of order, so the expected "Two,Three," proves sorting by ordinal. The level of
  // 'default' must not appear, and a company without levels gets an empty list instead of the
  // default ones.
  ASSERT_EQ(db.exec("INSERT INTO dunning_levels (company_id, id, ordinal, name) VALUES "
                    "('default', 'd', 1, 'Default'), ('c1', 'b', 3, 'Three'), ('c1', 'a', 2, 'Two')"),
            "");
  std::string names;
  for (const auto& l : load_dunning_levels(db.pool(), "c1")) names += l.name + ",";
  EXPECT_EQ(names, "Two,Three,");
  EXPECT_TRUE(load_dunning_levels(db.pool(), "c2").empty());
}

}  // namespace
}  // namespace kestrune::service
