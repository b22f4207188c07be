/*
 * Checks that catalog items are stored, changed, listed and deleted together with their price
 * tiers, components and charge ids. The fixture wraps each save in a write transaction of its own
 * and commits only after the store call returns, so a call that throws leaves nothing behind.
 * Results are rendered to one line of text per item, which lets a single comparison cover the
 * columns and the child lists at once. Direct SQL serves for what the store itself does not offer:
 * counting rows, forcing a failure, moving a sequence on and planting odd values.
 */
#include "storage/catalog_store.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using domain::CatalogItem;
using testing::MigratedDb;

// "id|kind|description|unit|price|vat|incl tiers=[min:price,...] comps=[item*qty 'desc',...]
// charges=[...]", one line per item.
std::string render(const CatalogItem& item) {
  // An absent unit prints as NULL and an empty one as nothing, so the two stay apart in the
  // expected texts.
  std::string out = item.company_id + "/" + item.id + "|" + std::string(domain::word(item.kind)) + "|" +
                    item.description + "|" + item.unit.value_or("NULL") + "|" + item.unit_price + "|" +
                    std::string(domain::word(item.vat)) + "|" + (item.price_includes_vat ? "incl" : "excl");
  out += " tiers=[";
  for (std::size_t i = 0; i < item.tiers.size(); ++i) {
    out += (i ? "," : "") + std::to_string(item.tiers[i].min_qty) + ":" + item.tiers[i].unit_price;
  }
  out += "] comps=[";
  // Components and the other lists are printed in the order they were read, without sorting, so
  // the expected texts also fix the order the store returns.
  for (std::size_t i = 0; i < item.components.size(); ++i) {
    const auto& c = item.components[i];
    out += (i ? "," : "") + c.item_id + "*" + c.quantity + " '" + c.description + "'";
  }
  out += "] charges=[";
  for (std::size_t i = 0; i < item.charge_ids.size(); ++i) out += (i ? "," : "") + item.charge_ids[i];
  return out + "]";
}

// Must come after the overload for a plain item. A CatalogItem converts to an optional, so without
// that overload in sight render(*item) would call this function again without end.
std::string render(const std::optional<CatalogItem>& item) { return item ? render(*item) : "NONE"; }

std::string render(const std::vector<CatalogItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : "\n") + render(item);
  return out;
}

// Sets only what tells items apart, plus a price. The rest keeps the defaults of CatalogItem,
// which render as product, NULL, standard, excl and three empty lists.
CatalogItem item(std::string company, std::string id, std::string description) {
  CatalogItem it;
  it.company_id = std::move(company);
  it.id = std::move(id);
  it.description = std::move(description);
  it.unit_price = "1.00";
  return it;
}

class CatalogStoreTest : public ::testing::Test {
 protected:
  // If the store call throws, commit is not reached and the transaction ends with its writes
  // undone. The tests of failing saves depend on this.
  void insert(const CatalogItem& it) {
    auto tx = db.pool().write();
    insert_catalog_item(tx, it);
    tx.commit();
  }
  void update(const CatalogItem& it) {
    auto tx = db.pool().write();
    update_catalog_item(tx, it);
    tx.commit();
  }
  std::optional<CatalogItem> get(const std::string& company, const std::string& id) {
    return get_catalog_item(db.tx(), company, id);
  }
  std::vector<CatalogItem> list(const std::string& company, std::optional<std::string> search) {
    return list_catalog_items(db.tx(), company, search);
  }

  MigratedDb db;
};

// Prices are kept as text: "24.950" comes back with its last zero.
TEST_F(CatalogStoreTest, ItemAndChildrenRoundTrip) {
  auto bundle = item("c1", "BOX", "Gift box");
  bundle.kind = domain::ItemKind::product;
  bundle.unit = "st";
  bundle.unit_price = "24.950";
  bundle.vat = domain::VatTreatment::reduced;
  bundle.price_includes_vat = true;
  // Tiers saved out of order with a repeated min_qty; charge ids unsorted with a repeat.
  bundle.tiers = {{10, "20.00"}, {1, "24.95"}, {5, "22.50"}, {10, "19.00"}};
  // Components keep the order given, unlike tiers and charge ids. ART-2 comes before ART-1 and
  // stays there, because the position is stored as seq, counted from 0.
  bundle.components = {{"ART-2", "2", "Mug"}, {"ART-1", "1.5", ""}, {"ART-3", "1", "Card"}};
  bundle.charge_ids = {"CHG-0002", "CHG-0001", "CHG-0002"};
  insert(bundle);

  // Tiers come back sorted by min_qty, and of two with the same min_qty the later one wins: 10 was
  // given as 20.00 and then 19.00, so 10:19.00 is left. Charge ids come back sorted with the
  // repeat removed.
  EXPECT_EQ(render(get("c1", "BOX")),
            "c1/BOX|product|Gift box|st|24.950|reduced|incl tiers=[1:24.95,5:22.50,10:19.00] "
            "comps=[ART-2*2 'Mug',ART-1*1.5 '',ART-3*1 'Card'] charges=[CHG-0001,CHG-0002]");
  // Ids are matched by exact case.
  EXPECT_EQ(render(get("c1", "box")), "NONE");
  EXPECT_EQ(db.rows("SELECT seq, component_item_id FROM catalog_components ORDER BY seq"), "0|ART-2\n1|ART-1\n2|ART-3");

  auto plain = item("c1", "SVC", "Consult");
  plain.kind = domain::ItemKind::service;
  insert(plain);
  EXPECT_EQ(render(get("c1", "SVC")), "c1/SVC|service|Consult|NULL|1.00|standard|excl tiers=[] comps=[] charges=[]");
}

TEST_F(CatalogStoreTest, UpdateReplacesEveryColumnAndChildList) {
  auto it = item("c1", "A", "Old");
  it.unit = "kg";
  it.tiers = {{1, "1.00"}, {10, "0.90"}};
  it.components = {{"B", "1", "x"}};
  it.charge_ids = {"CHG-1"};
  insert(it);

  // The unit, components and charges are left unset on purpose. An update is a full replacement,
  // so "kg" has to become NULL and the old children must go; a caller who wants to keep a value
  // must pass it again.
  auto changed = item("c1", "A", "New");
  changed.kind = domain::ItemKind::service;
  changed.unit_price = "2";
  changed.tiers = {{3, "1.80"}};
  update(changed);
  EXPECT_EQ(render(get("c1", "A")), "c1/A|service|New|NULL|2|standard|excl tiers=[3:1.80] comps=[] charges=[]");

  // No item under that id: nothing is made.
  update(item("c1", "GHOST", "Ghost"));
  EXPECT_EQ(render(get("c1", "GHOST")), "NONE");
  // Only item A is there, so the update of GHOST neither threw nor inserted a row.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM catalog_items"), "1");
}

// Insert does not turn into an update when the id is taken. The stored tier is compared too, since
// a save that touched the children before failing would show there.
TEST_F(CatalogStoreTest, InsertOfExistingIdFailsAndKeepsTheStoredItem) {
  auto it = item("c1", "A", "First");
  it.tiers = {{1, "1.00"}};
  insert(it);
  auto again = item("c1", "A", "Second");
  try {
    insert(again);
    FAIL() << "duplicate insert succeeded";
  } catch (const core::ApiError& e) {
    // The database's own message is passed on inside a Storage error, so callers can tell the kind
    // without reading the text.
    EXPECT_EQ(e.kind(), core::ApiError::Kind::Storage);
    EXPECT_NE(e.text().find("UNIQUE constraint failed"), std::string::npos) << e.text();
  }
  EXPECT_EQ(render(get("c1", "A")), "c1/A|product|First|NULL|1.00|standard|excl tiers=[1:1.00] comps=[] charges=[]");
}

// A child write that the database refuses rolls the whole save back.
TEST_F(CatalogStoreTest, FailedUpdateKeepsOldItemAndChildren) {
  auto it = item("c1", "A", "Old");
  it.tiers = {{1, "1.00"}};
  it.components = {{"B", "1", "b"}};
  it.charge_ids = {"CHG-1"};
  insert(it);
  // The trigger refuses one particular charge id, so the save fails on a child row while its other
  // values are acceptable. It lives in this test's own database and needs no removal.
  ASSERT_EQ(db.exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON catalog_item_charges "
                    "WHEN NEW.charge_id = 'BOOM' BEGIN SELECT RAISE(ABORT, 'boom'); END"),
            "");

  auto changed = item("c1", "A", "New");
  changed.tiers = {{5, "0.50"}};
  changed.components = {{"C", "2", "c"}};
  changed.charge_ids = {"CHG-2", "BOOM"};
  EXPECT_THROW(update(changed), core::ApiError);
  // All of the old item is expected, including the tier and the component, whose replacements were
  // not refused themselves.
  EXPECT_EQ(render(get("c1", "A")),
            "c1/A|product|Old|NULL|1.00|standard|excl tiers=[1:1.00] comps=[B*1 'b'] charges=[CHG-1]");

  auto fresh = item("c1", "N", "Never");
  fresh.charge_ids = {"BOOM"};
  EXPECT_THROW(insert(fresh), core::ApiError);
  // For a new item the same failure must not leave a row without its charges.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM catalog_items WHERE id = 'N'"), "0");
}

// Item widget-1 has the searched word only in its id, and item 6 belongs to another company.
// Neither may turn up in a search for "widget".
TEST_F(CatalogStoreTest, ListSearchesDescriptionsOnly) {
  insert(item("c1", "widget-1", "Spanner"));
  insert(item("c1", "2", "Blue Widget"));
  insert(item("c1", "3", "widget, red"));
  insert(item("c1", "4", "100% wool"));
  insert(item("c1", "5", "Apple"));
  insert(item("c2", "6", "Widget of another company"));

  struct Case {
    const char* name;
    std::optional<std::string> search;
    const char* ids;
  };
  // Ids are listed by description: "100% wool", "Apple", "Blue Widget", "Spanner", "widget, red"
  // gives 4,5,2,widget-1,3. The text "0%w" does not occur in "100% wool", where a space comes
  // before the w, so the match shows that % is passed to the pattern as a wildcard.
  const Case cases[] = {
      {"absent lists all by description", std::nullopt, "4,5,2,widget-1,3"},
      {"empty lists all", "", "4,5,2,widget-1,3"},
      {"blank lists all", " \t", "4,5,2,widget-1,3"},
      {"trimmed, any ASCII case", " WIDGET ", "2,3"},
      {"percent is a wildcard", "0%w", "4"},
      {"underscore is a wildcard", "w_dget", "2,3"},
      {"no match", "zebra", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ids;
    for (const auto& it : list("c1", c.search)) ids += (ids.empty() ? "" : ",") + it.id;
    EXPECT_EQ(ids, c.ids);
  }
}

// One item has only a tier and the other only a charge, so children attached to the wrong item
// would change both lines.
TEST_F(CatalogStoreTest, ListCarriesEachItemsChildren) {
  auto a = item("c1", "A", "a");
  a.tiers = {{2, "0.9"}};
  auto b = item("c1", "B", "b");
  b.charge_ids = {"CHG-9"};
  insert(a);
  insert(b);
  EXPECT_EQ(render(list("c1", std::nullopt)),
            "c1/A|product|a|NULL|1.00|standard|excl tiers=[2:0.9] comps=[] charges=[]\n"
            "c1/B|product|b|NULL|1.00|standard|excl tiers=[] comps=[] charges=[CHG-9]");
  EXPECT_EQ(render(list("empty", std::nullopt)), "");
}

// PART's own component, tier and charge go with it, while the row in which KIT names PART stays. A
// kit can therefore refer to an item that is gone, and a caller who does not want that has to
// check before deleting.
TEST_F(CatalogStoreTest, DeleteRemovesItemAndChildrenOnly) {
  auto part = item("c1", "PART", "Part");
  part.tiers = {{1, "1"}};
  part.charge_ids = {"CHG-1"};
  part.components = {{"X", "1", ""}};
  auto kit = item("c1", "KIT", "Kit");
  kit.components = {{"PART", "3", ""}};
  insert(part);
  insert(kit);
  {
    auto tx = db.pool().write();
    delete_catalog_item(tx, "c1", "PART");
    // Deleting an unknown id is no error, and the transaction can still be committed.
    delete_catalog_item(tx, "c1", "NOPE");
    tx.commit();
  }
  EXPECT_EQ(render(get("c1", "PART")), "NONE");
  EXPECT_EQ(db.rows("SELECT item_id, component_item_id FROM catalog_components"), "KIT|PART");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM catalog_tiers"), "0");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM catalog_item_charges"), "0");
}

// The id is compared as it stands, without trimming or ignoring case, and within one company.
TEST_F(CatalogStoreTest, ExistsIsExactAndPerCompany) {
  insert(item("c1", "A", "a"));
  EXPECT_TRUE(catalog_item_exists(db.tx(), "c1", "A"));
  EXPECT_FALSE(catalog_item_exists(db.tx(), "c1", "a"));
  EXPECT_FALSE(catalog_item_exists(db.tx(), "c1", " A"));
  EXPECT_FALSE(catalog_item_exists(db.tx(), "c2", "A"));
}

TEST_F(CatalogStoreTest, DrawnIdsArePaddedPerCompanyAndSkipStoredItems) {
  insert(item("c1", "ART-00002", "explicit"));
  // The id is drawn and used in the same write transaction, so the number and the item are
  // committed together.
  auto draw = [&](const std::string& company) {
    auto tx = db.pool().write();
    auto id = next_catalog_item_id(tx, company);
    insert_catalog_item(tx, item(company, id, "drawn"));
    tx.commit();
    return id;
  };
  // The sequence gives 1, then 2, which is taken by the stored ART-00002, so the second draw moves
  // on to 3. Company c2 has its own sequence and starts at 1.
  EXPECT_EQ(draw("c1"), "ART-00001");
  EXPECT_EQ(draw("c1"), "ART-00003");
  EXPECT_EQ(draw("c2"), "ART-00001");
  // Five digits is the least width, not a limit: the number after 123455 is written in full with
  // six.
  ASSERT_EQ(db.exec("UPDATE sequences SET current = 123455 WHERE company_id = 'c1' AND name = 'catalog'"), "");
  EXPECT_EQ(draw("c1"), "ART-123456");
}

// Reading does not fail on unexpected values. Only the exact word "product" is a product and any
// other kind reads as a service; a VAT word that does not match exactly, such as " zero", reads as
// standard; and any number but 0, including 2 and -1, means that VAT is included.
TEST(CatalogReads, StoredWordsReadLeniently) {
  MigratedDb db;
  struct Case {
    const char* name;
    const char* row;
    const char* expected;
  };
  const Case cases[] = {
      {"product", "'c','1','product','d',NULL,'0','standard',0", "c/1|product|d|NULL|0|standard|excl"},
      {"service", "'c','1','service','d','','0','zero',1", "c/1|service|d||0|zero|incl"},
      {"capital Product is service", "'c','1','Product','d',NULL,'0','reverse',2", "c/1|service|d|NULL|0|reverse|incl"},
      {"unknown kind is service", "'c','1','goods','d',NULL,'0','exempt',-1", "c/1|service|d|NULL|0|exempt|incl"},
      {"empty kind, padded vat", "'c','1','','d',NULL,'0',' zero',0", "c/1|service|d|NULL|0|standard|excl"},
  };
  // Each row uses the same company and id, which is why the previous one is deleted first. The
  // checks are switched back on in the same batch of statements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows another writer left, past the table's checks.
    ASSERT_EQ(db.exec(std::string("PRAGMA ignore_check_constraints = ON; DELETE FROM catalog_items; "
                                  "INSERT INTO catalog_items (company_id, id, kind, description, unit, unit_price, "
                                  "vat, price_includes_vat) VALUES (") +
                      c.row + "); PRAGMA ignore_check_constraints = OFF"),
              "");
    auto decoded = get_catalog_item(db.tx(), "c", "1");
    ASSERT_TRUE(decoded);
    std::string line = render(*decoded);
    // None of these rows has children, so the text is cut before the lists and only the columns
    // are compared.
    EXPECT_EQ(line.substr(0, line.find(" tiers=")), c.expected);
  }
}

}  // namespace
}  // namespace kestrune::storage
