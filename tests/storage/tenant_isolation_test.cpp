// Every function of the catalog, charge, dunning, external-reference and small stores, called
// for company B with the keys of company A's rows, finds nothing of A and changes nothing of A.
#include <functional>

#include <gtest/gtest.h>

#include "storage/bank_entries.hpp"
#include "storage/catalog_store.hpp"
#include "storage/charge_store.hpp"
#include "storage/dunning_store.hpp"
#include "storage/external_refs.hpp"
#include "storage/fixture.hpp"
#include "storage/integration_store.hpp"
#include "storage/pos_store.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

// Fills company A's tables, then calls store functions for company B with A's keys and checks
// after each call that A's rows still read the same. Each case commits in its own write
// transaction on one shared database, so what B writes stays there for the cases after it. Unlike
// a snapshot of whole tables, the comparison covers A's rows only, because several cases are meant
// to write rows for B. Relations, invoices and bank_statements are seeded because other seeded
// rows name them.
constexpr const char* kSeedA =
    "INSERT INTO relations (company_id, id, name) VALUES ('A', 'rel', 'R');"
    "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('A', 'inv', 'rel', '2025-01-01');"
    "INSERT INTO catalog_items (company_id, id, description) VALUES ('A', 'ART-1', 'Widget');"
    "INSERT INTO catalog_tiers VALUES ('A', 'ART-1', 5, '0.90');"
    "INSERT INTO catalog_components VALUES ('A', 'ART-1', 0, 'ART-2', '1', '');"
    "INSERT INTO catalog_item_charges VALUES ('A', 'ART-1', 'CHG-1');"
    "INSERT INTO charges (company_id, id, name) VALUES ('A', 'CHG-1', 'Fee');"
    "INSERT INTO dunning_levels (company_id, id, ordinal, name) VALUES ('A', '0001', 1, 'One');"
    "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject) VALUES ('A', 1, '*', 'S');"
    "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel) VALUES ('A', 'l', 'inv', 2, 'email');"
    "INSERT INTO external_refs VALUES ('A', 'document', 'ext-1', 'inv', 't');"
    "INSERT INTO integrations (company_id, id, provider, name, created_at) VALUES ('A', 'int', 'woo', 'W', 't');"
    "INSERT INTO pos_transactions (company_id, id, register, business_day, external_ref, description, created_at) "
    "VALUES ('A', 'p', 'till', '2025-01-01', 'r1', 'Coffee', 't');"
    "INSERT INTO bank_statements (company_id, id) VALUES ('A', 's');"
    "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
    "VALUES ('A', 'e', 's', 'b', '2025-01-01', '1');";

// A table is watched only when it is listed here and kSeedA gives it a row of A; without that row
// an unwanted update or delete would leave nothing to notice.
const char* const kTablesOfA[] = {
    "catalog_items", "catalog_tiers",  "catalog_components", "catalog_item_charges",
    "charges",       "dunning_levels", "dunning_texts",      "dunning_log",
    "external_refs", "integrations",   "pos_transactions",   "bank_entries",
};

// SELECT * brings later columns into the comparison by itself. There is no ORDER BY, which is
// enough while kSeedA puts one row of A in each table; with more, the text would depend on the
// scan order.
std::string rows_of_a(const MigratedDb& db) {
  std::string out;
  for (const char* table : kTablesOfA) {
    out +=
        std::string(table) + ":\n" + db.rows(std::string("SELECT * FROM ") + table + " WHERE company_id = 'A'") + "\n";
  }
  return out;
}

std::string opt(const std::optional<std::string>& value) { return value.value_or("none"); }

TEST(TenantIsolation, CompanyBNeverSeesOrChangesRowsOfA) {
  MigratedDb db;
  // A failed seed ends the test here, since with A's tables empty the lookups below would find
  // nothing and prove nothing.
  ASSERT_EQ(db.exec(kSeedA), "");
  const std::string before = rows_of_a(db);

  using Run = std::function<std::string(Tx&)>;
  struct Case {
    const char* name;
    Run run;
    const char* expected;
  };
  // Carries A's id with another description and price, so an update that ignored the company would
  // turn 'Widget' into 'Changed' in the snapshot.
  auto b_item = [] {
    domain::CatalogItem item;
    item.company_id = "B";
    item.id = "ART-1";
    item.description = "Changed";
    item.unit_price = "9";
    return item;
  };
  // The order matters, because B's rows outlive their case. The lookups expecting "0" or "none"
  // stand before the upserts and inserts for the same keys: once insert_external_ref has stored
  // "b-doc" under "ext-1", for instance, find_entity_by_external_ref would no longer answer "none"
  // for B.
  const Case cases[] = {
      {"list_catalog_items", [](Tx& tx) { return std::to_string(list_catalog_items(tx, "B", std::nullopt).size()); },
       "0"},
      {"list_catalog_items search", [](Tx& tx) { return std::to_string(list_catalog_items(tx, "B", "Widget").size()); },
       "0"},
      {"get_catalog_item", [](Tx& tx) { return get_catalog_item(tx, "B", "ART-1") ? "found" : "none"; }, "none"},
      {"catalog_item_exists", [](Tx& tx) { return catalog_item_exists(tx, "B", "ART-1") ? "yes" : "no"; }, "no"},
      {"update_catalog_item",
       [&](Tx& tx) {
         update_catalog_item(tx, b_item());
         return "ok";
       },
       "ok"},
      {"delete_catalog_item",
       [](Tx& tx) {
         delete_catalog_item(tx, "B", "ART-1");
         return "ok";
       },
       "ok"},
      {"next_catalog_item_id", [](Tx& tx) { return next_catalog_item_id(tx, "B"); }, "ART-00001"},

      {"list_charges", [](Tx& tx) { return std::to_string(list_charges(tx, "B").size()); }, "0"},
      {"upsert_charge with A's id",
       [](Tx& tx) {
         // B may hold a charge with the same id as A's. An upsert keyed on the id alone would
         // rename A's 'Fee' and fail the snapshot.
         domain::Charge c;
         c.company_id = "B";
         c.id = "CHG-1";
         c.name = "B's own";
         return upsert_charge(tx, c);
       },
       "CHG-1"},
      {"delete_charge",
       [](Tx& tx) {
         // Removes the charge B stored in the case before. A's own CHG-1 must stay, and so must
         // the catalog_item_charges row that links it to ART-1.
         delete_charge(tx, "B", "CHG-1");
         return "ok";
       },
       "ok"},

      {"list_dunning_levels", [](Tx& tx) { return std::to_string(list_dunning_levels(tx, "B").size()); }, "0"},
      {"upsert_dunning_level with A's id",
       [](Tx& tx) {
         // Same id as A's level but ordinal 9 instead of 1, so overwriting A's row would change
         // both its ordinal and its name.
         domain::DunningLevel l;
         l.company_id = "B";
         l.id = "0001";
         l.ordinal = 9;
         l.name = "B's own";
         return upsert_dunning_level(tx, l);
       },
       "0001"},
      {"delete_dunning_level",
       [](Tx& tx) {
         // By now both companies have a level "0001"; only B's may go.
         delete_dunning_level(tx, "B", "0001");
         return "ok";
       },
       "ok"},
      {"list_dunning_texts", [](Tx& tx) { return std::to_string(list_dunning_texts(tx, "B").size()); }, "0"},
      {"get_dunning_text", [](Tx& tx) { return get_dunning_text(tx, "B", 1, "*") ? "found" : "none"; }, "none"},
      {"upsert_dunning_text",
       [](Tx& tx) {
         // Level 1 and segment "*" are also the key of A's text, whose subject 'S' would become
         // 'B' if the company were left out of the key.
         upsert_dunning_text(tx, {"B", 1, "*", "B", "B"});
         return "ok";
       },
       "ok"},
      {"delete_dunning_text",
       [](Tx& tx) {
         delete_dunning_text(tx, "B", 1, "*");
         return "ok";
       },
       "ok"},
      {"last_dunning_level", [](Tx& tx) { return last_dunning_level(tx, "B", "inv") ? "found" : "none"; }, "none"},
      {"insert_dunning_log on A's document",
       [](Tx& tx) {
         // The document "inv" exists for A only, so the database itself must refuse the row. The
         // exception is caught inside the case, which lets the loop go on to its commit and its
         // snapshot check.
         try {
           insert_dunning_log(tx, {"B", "", "inv", 1, "email", "t", {}, {}});
           return std::string("written");
         } catch (const core::ApiError& e) {
           // Only the trigger's own message counts as the expected refusal; another ApiError
           // returns its text, which then appears in the failed comparison.
           bool trigger = e.text().find("invoice_id bestaat niet binnen deze company") != std::string::npos;
           return trigger ? std::string("refused by trigger") : e.text();
         }
       },
       "refused by trigger"},

      {"find_entity_by_external_ref",
       [](Tx& tx) { return opt(find_entity_by_external_ref(tx, "B", "document", "ext-1")); }, "none"},
      {"find_external_ref", [](Tx& tx) { return opt(find_external_ref(tx, "B", "document", "inv")); }, "none"},
      {"insert_external_ref of A's key",
       [](Tx& tx) { return insert_external_ref(tx, "B", "document", "ext-1", "b-doc", "t") ? "inserted" : "lost"; },
       "inserted"},

      {"get_integration", [](Tx& tx) { return get_integration(tx, "B", "int") ? "found" : "none"; }, "none"},
      {"list_open_pos_transactions",
       [](Tx& tx) { return std::to_string(list_open_pos_transactions(tx, "B", "till", "2025-01-01").size()); }, "0"},
      {"get_bank_entry", [](Tx& tx) { return get_bank_entry(tx, "B", "e") ? "found" : "none"; }, "none"},
      {"for_each_bank_entry",
       [](Tx& tx) {
         // The callback runs once for each entry handed over, so 0 means that A's entry "e" was
         // not passed to B.
         int n = 0;
         for_each_bank_entry(tx, "B", "", [&](BankEntry&) { ++n; });
         return std::to_string(n);
       },
       "0"},
      {"set_bank_entry_status",
       [](Tx& tx) { return set_bank_entry_status(tx, "B", "e", "ignored", std::nullopt) ? "changed" : "unchanged"; },
       "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = db.pool().write();
    // The result is kept until after the commit, so that both it and the committed rows are
    // checked. EXPECT lets the remaining cases run after a failure.
    std::string got = c.run(tx);
    tx.commit();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(rows_of_a(db), before);
  }
}

}  // namespace
}  // namespace kestrune::storage
