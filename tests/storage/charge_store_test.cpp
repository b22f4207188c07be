/*
 * Saves, lists and deletes charges in a migrated database and compares the outcome as text. Most
 * tests build a value with `charge`, store it through `save` in a write transaction of its own,
 * then check the returned id or the rows a query gives. Each test opens its own database, so
 * counters start afresh. The last one inserts raw SQL instead, to show how reading treats words
 * that saving would not produce.
 */
#include "storage/charge_store.hpp"

#include <gtest/gtest.h>

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

// Fields not set here keep the struct's defaults, which the expected rows show as fixed, standard,
// NULL and 1.
domain::Charge charge(std::string company, std::string id, std::string name) {
  domain::Charge c;
  c.company_id = std::move(company);
  c.id = std::move(id);
  c.name = std::move(name);
  c.amount = "0.50";
  return c;
}

// If the upsert throws, the commit is never reached, so an id drawn in that transaction is not
// kept either.
std::string save(const MigratedDb& db, const domain::Charge& c) {
  auto tx = db.pool().write();
  auto id = upsert_charge(tx, c);
  tx.commit();
  return id;
}

// The ordering makes the text comparable; a space sorts before "C", so " X " comes ahead of
// "CHG-0001".
constexpr const char* kRows =
    "SELECT company_id, id, name, kind, amount, vat, country, active FROM charges ORDER BY company_id, id";

TEST(ChargeStore, BlankIdsDrawPerCompanyGivenIdsAreKept) {
  MigratedDb db;
  auto fee = charge("c1", "", "Fee");
  fee.kind = domain::ChargeKind::percentage;
  fee.vat = domain::VatTreatment::zero;
  fee.country = "NL";
  fee.active = false;
  EXPECT_EQ(save(db, fee), "CHG-0001");
  EXPECT_EQ(save(db, charge("c1", " \t", "Deposit")), "CHG-0002");
  EXPECT_EQ(save(db, charge("c2", "", "Other")), "CHG-0001");
  // One non-blank character makes it a given id, kept with its spaces and drawing no number: the
  // counter below stays at 2.
  EXPECT_EQ(save(db, charge("c1", " X ", "Untrimmed")), " X ");
  EXPECT_EQ(db.rows("SELECT current FROM sequences WHERE company_id = 'c1' AND name = 'charge'"), "2");
  EXPECT_EQ(db.rows(kRows),
            "c1| X |Untrimmed|fixed|0.50|standard|NULL|1\n"
            "c1|CHG-0001|Fee|percentage|0.50|zero|NL|0\n"
            "c1|CHG-0002|Deposit|fixed|0.50|standard|NULL|1\n"
            "c2|CHG-0001|Other|fixed|0.50|standard|NULL|1");
}

TEST(ChargeStore, GivenIdReplacesTheRowAsAWhole) {
  MigratedDb db;
  auto fee = charge("c1", "CHG-0001", "Fee");
  fee.country = "BE";
  save(db, fee);
  // This charge has no country, so the stored "BE" must become NULL; a merge would keep it.
  save(db, charge("c1", "CHG-0001", "Renamed"));
  EXPECT_EQ(db.rows(kRows), "c1|CHG-0001|Renamed|fixed|0.50|standard|NULL|1");
}

TEST(ChargeStore, DrawnIdsSkipStoredRowsAndNeverReplace) {
  MigratedDb db;
  save(db, charge("c1", "CHG-0001", "Explicit one"));
  save(db, charge("c1", "CHG-0003", "Explicit three"));
  EXPECT_EQ(save(db, charge("c1", "", "New A")), "CHG-0002");
  // The counter moves from 2 to 3, finds that id stored, and goes on to 4.
  EXPECT_EQ(save(db, charge("c1", "", "New B")), "CHG-0004");
  EXPECT_EQ(db.rows("SELECT id, name FROM charges ORDER BY id"),
            "CHG-0001|Explicit one\nCHG-0002|New A\nCHG-0003|Explicit three\nCHG-0004|New B");
}

TEST(ChargeStore, FailedWriteLeavesNoCounterDraw) {
  MigratedDb db;
  ASSERT_EQ(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON charges WHEN NEW.name = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  EXPECT_THROW(save(db, charge("c1", "", "bad")), core::ApiError);
  // Had the refused save kept its draw, this would be CHG-0002.
  EXPECT_EQ(save(db, charge("c1", "", "good")), "CHG-0001");
}

TEST(ChargeStore, ListOrdersByNameBytesAndDeleteRemovesOne) {
  MigratedDb db;
  save(db, charge("c1", "1", "apple"));
  save(db, charge("c1", "2", "Zinc"));
  auto off = charge("c1", "3", "Mid");
  off.active = false;
  save(db, off);
  save(db, charge("c2", "4", "Elsewhere"));
  std::string names;
  for (const auto& c : list_charges(db.tx(), "c1")) names += c.name + (c.active ? "" : "(off)") + ",";
  // Bytes put capitals first: M is 77, Z 90, a 97.
  EXPECT_EQ(names, "Mid(off),Zinc,apple,");

  delete_charge(db.tx(), "c1", "2");
  // An id that matches nothing is no error.
  delete_charge(db.tx(), "c1", "missing");
  EXPECT_EQ(db.rows("SELECT id FROM charges ORDER BY id"), "1\n3\n4");
}

TEST(ChargeReads, StoredWordsReadLeniently) {
  MigratedDb db;
  // Rows another writer left, past the table's checks.
  ASSERT_EQ(db.exec("PRAGMA ignore_check_constraints = ON;"
                    "INSERT INTO charges (company_id, id, name, kind, amount, vat, country, active) VALUES "
                    "('c','1','n','percent','x','Reduced',NULL,2), ('c','2','n','percentage','-1','reduced','',0);"
                    "PRAGMA ignore_check_constraints = OFF"),
            "");
  const auto charges = list_charges(db.tx(), "c");
  ASSERT_EQ(charges.size(), 2u);  // same name: ordered by name only, so found by id below
  const auto& first = charges[0].id == "1" ? charges[0] : charges[1];
  const auto& second = charges[0].id == "1" ? charges[1] : charges[0];
  // "percent" and "Reduced" match no stored word exactly, so both fall back to the defaults.
  EXPECT_EQ(first.kind, domain::ChargeKind::fixed);
  EXPECT_EQ(first.vat, domain::VatTreatment::standard);
  EXPECT_EQ(first.amount, "x");
  EXPECT_EQ(first.country, std::nullopt);
  EXPECT_TRUE(first.active);
  EXPECT_EQ(second.kind, domain::ChargeKind::percentage);
  EXPECT_EQ(second.vat, domain::VatTreatment::reduced);
  // An empty country stays distinct from NULL.
  EXPECT_EQ(second.country, std::optional<std::string>(""));
  EXPECT_FALSE(second.active);
}

}  // namespace
}  // namespace kestrune::storage
