// Every function of the document, payment, relation and recurring-template stores, given
// company "b", neither sees nor changes the rows of company "a", even where the ids are the same.
#include <gtest/gtest.h>

#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/recurring_store.hpp"
#include "storage/relation_store.hpp"
#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono;
using testing::add_relation;
using testing::MigratedDb;
using testing::sample_invoice;

// Seeds company "a" with a relation, an invoice, a payment and a recurring template, and keeps a
// text snapshot of the five tables behind them. A table of cases then calls each store function
// for company "b" with a's ids, turning its result into a string. Every case runs and commits in a
// write transaction of its own on the same database, after which the snapshot is taken again and
// must equal the first.
constexpr year_month_day kToday{year{2025}, March, day{10}};

std::string some(bool found) { return found ? "found" : "none"; }

TEST(TenantIsolation, NoStoreFunctionReachesAnotherCompanysRows) {
  MigratedDb db(MigratedDb::Where::File);
  // The relation comes first, since the template seeded below names it as "000001".
  add_relation(db, "a", "000001");
  domain::Invoice document = sample_invoice("a", "d1");
  document.number = "2025-0001";
  domain::RecurringTemplate tpl;
  tpl.company_id = "a";
  tpl.id = "0001";
  tpl.relation_id = "000001";
  tpl.title = "Klant";
  tpl.next_run = kToday;
  {
    auto tx = db.pool().write();
    insert_invoice(tx, document);
    insert_payment(tx, "a", "d1", "10", "2025-03-01", "manual", std::nullopt);
    upsert_recurring(tx, tpl);
    tx.commit();
  }
  // A NULL operand makes a whole || expression NULL, so each of the five tables needs a row here
  // or the snapshot loses all its text. No company is filtered out: a row written for "b" would
  // show as well as a changed row of "a".
  const std::string snapshot_sql =
      "SELECT (SELECT group_concat(company_id || id || name, ';') FROM relations) || '/' || "
      "(SELECT group_concat(company_id || id || number || status || relation_id, ';') FROM invoices) || '/' || "
      "(SELECT group_concat(company_id || invoice_id || line_nr, ';') FROM invoice_lines) || '/' || "
      "(SELECT group_concat(company_id || invoice_id || amount, ';') FROM payments) || '/' || "
      "(SELECT group_concat(company_id || id || next_run || active, ';') FROM recurring_templates)";
  const std::string before = db.rows(snapshot_sql);

  // The copy keeps id "d1" and number "2025-0001" but has no lines and another status, so an
  // update that matched on the id alone would show in the invoices or invoice_lines part of the
  // snapshot.
  domain::Invoice b_document = document;
  b_document.company_id = "b";
  b_document.lines.clear();
  b_document.status = domain::InvoiceStatus::cancelled;
  domain::Relation b_relation;
  b_relation.company_id = "b";
  b_relation.id = "000001";
  // The name is part of the snapshot, so an update reaching a's relation "000001" would show.
  b_relation.name = "Overschreven";

  struct Case {
    const char* name;
    std::function<std::string(Tx&)> call;
    const char* expected;
  };
  // Store functions without a result return "ok", which only proves that they did not throw; for
  // them the snapshot is the real check. The next-id cases expect the first id, which "a" already
  // uses: numbering starts afresh for each company.
  const Case cases[] = {
      {"get_invoice", [](Tx& tx) { return some(get_invoice(tx, "b", "d1").has_value()); }, "none"},
      {"list_invoices",
       [](Tx& tx) { return std::to_string(list_invoices(tx, "b", std::nullopt, std::nullopt).size()); }, "0"},
      {"load_invoice_lines", [](Tx& tx) { return std::to_string(load_invoice_lines(tx, "b", "d1").size()); }, "0"},
      {"find_invoice_id_by_number",
       [](Tx& tx) { return some(find_invoice_id_by_number(tx, "b", "2025-0001").has_value()); }, "none"},
      {"update_invoice",
       [&](Tx& tx) {
         update_invoice(tx, b_document);
         return std::string("ok");
       },
       "ok"},
      {"delete_invoice",
       [](Tx& tx) {
         delete_invoice(tx, "b", "d1");
         return std::string("ok");
       },
       "ok"},
      {"sum_payments", [](Tx& tx) { return sum_payments(tx, "b", "d1").to_string(); }, "0"},
      {"get_relation", [](Tx& tx) { return some(get_relation(tx, "b", "000001").has_value()); }, "none"},
      {"list_relations", [](Tx& tx) { return std::to_string(list_relations(tx, "b", std::nullopt).size()); }, "0"},
      {"list_relations searching",
       [](Tx& tx) { return std::to_string(list_relations(tx, "b", std::string("Klant")).size()); }, "0"},
      {"relation_exists", [](Tx& tx) { return some(relation_exists(tx, "b", "000001")); }, "none"},
      {"update_relation",
       [&](Tx& tx) {
         update_relation(tx, b_relation);
         return std::string("ok");
       },
       "ok"},
      {"delete_relation",
       [](Tx& tx) {
         delete_relation(tx, "b", "000001");
         return std::string("ok");
       },
       "ok"},
      {"next_relation_id", [](Tx& tx) { return next_relation_id(tx, "b"); }, "000001"},
      {"get_recurring", [](Tx& tx) { return some(get_recurring(tx, "b", "0001", kToday).has_value()); }, "none"},
      {"list_recurring", [](Tx& tx) { return std::to_string(list_recurring(tx, "b", kToday).size()); }, "0"},
      {"list_due_recurring", [](Tx& tx) { return std::to_string(list_due_recurring(tx, "b", kToday).size()); }, "0"},
      {"set_recurring_next_run",
       [](Tx& tx) {
         // If this reached a's template, its next_run in the snapshot would go from 2025-03-10 to
         // 2030-01-01.
         set_recurring_next_run(tx, "b", "0001", year_month_day{year{2030}, January, day{1}}, false);
         return std::string("ok");
       },
       "ok"},
      {"delete_recurring",
       [](Tx& tx) {
         delete_recurring(tx, "b", "0001");
         return std::string("ok");
       },
       "ok"},
      {"next_recurring_id", [](Tx& tx) { return next_recurring_id(tx, "b"); }, "0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = db.pool().write();
    EXPECT_EQ(c.call(tx), c.expected);
    // db.rows() is not handed the transaction, so the case is committed before the tables are
    // compared.
    tx.commit();
    // The snapshot is never renewed, so after one leak the later cases fail too; the first name
    // reported is the one to look at.
    EXPECT_EQ(db.rows(snapshot_sql), before);
  }
}

}  // namespace
}  // namespace kestrune::storage
