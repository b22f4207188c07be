/*
 * Exercises the company, company asset and audit stores on a migrated database, with most calls
 * going through the transaction of MigratedDb. Lists are flattened into one string, so that order,
 * content and absent rows are compared together. Where the functions could hide a difference, such
 * as a blob against a null or an audit row that was lost, the tests look at the tables or the log
 * as well.
 */
#include "storage/company_store.hpp"

#include <gtest/gtest.h>

#include "storage/audit_store.hpp"
#include "storage/company_assets.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

TEST(Companies, EnsureKeepsNamesAndListingLeavesSystemOut) {
  MigratedDb db;
  // The result is the number of rows added: 1 for a new id, 0 for one that exists, whose name then
  // stays "Mijn bedrijf".
  EXPECT_EQ(ensure_company(db.tx(), "default", "Mijn bedrijf"), 1);
  EXPECT_EQ(ensure_company(db.tx(), "default", "Ander"), 0);
  ensure_company(db.tx(), "system", "system");
  ensure_company(db.tx(), "b", "beta");
  ensure_company(db.tx(), "a1", "Alpha");
  ensure_company(db.tx(), "a2", "alpha");
  std::string listed;
  for (const auto& c : list_companies(db.tx())) listed += c.id + "=" + c.name + " ";
  // Names sort with capitals before small letters, so "Mijn bedrijf" comes between "Alpha" and
  // "alpha". Five companies exist and four are listed, as system is left out.
  EXPECT_EQ(listed, "a1=Alpha default=Mijn bedrijf a2=alpha b=beta ");
  EXPECT_EQ(list_company_ids(db.tx()).size(), 4u);
}

TEST(CompanyAssets, StoreReplaceReadAndDeleteWithoutFallback) {
  MigratedDb db;
  // The length is given because the data holds a zero byte; without it the string would end after
  // four bytes.
  const std::string png("\x89PNG\0\x01", 6);
  put_company_asset(db.tx(), "default", "logo", "image/png", png);
  EXPECT_EQ(get_company_asset(db.tx(), "acme", "logo"), std::nullopt);

  put_company_asset(db.tx(), "acme", "logo", "image/png", png);
  put_company_asset(db.tx(), "acme", "logo", "image/jpeg", "jpeg");
  auto logo = get_company_asset(db.tx(), "acme", "logo");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->mime, "image/jpeg");
  EXPECT_EQ(logo->data, "jpeg");
  EXPECT_EQ(get_company_asset(db.tx(), "default", "logo")->data, png);

  // Empty data is stored as an empty blob, which keeps an asset without content distinct from a
  // missing one, read as nullopt.
  put_company_asset(db.tx(), "acme", "odd_name", "text/plain", "");
  auto empty = get_company_asset(db.tx(), "acme", "odd_name");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data, "");
  EXPECT_EQ(db.rows("SELECT typeof(data) FROM company_assets WHERE name = 'odd_name'"), "blob");

  // Returns the rows removed, so deleting what was never stored gives 0 and no error.
  EXPECT_EQ(delete_company_asset(db.tx(), "acme", "terms"), 0);
  EXPECT_EQ(delete_company_asset(db.tx(), "acme", "logo"), 1);
  EXPECT_EQ(get_company_asset(db.tx(), "acme", "logo"), std::nullopt);
}

TEST(Audit, AppendsAndListsNewestFirstPerCompany) {
  MigratedDb db;
  record_audit(db.tx(), "acme", "finalize", "invoice", "d1", std::string("2025-0001"));
  record_audit(db.tx(), "acme", "anonymize", "relation", "000001", std::nullopt);
  record_audit(db.tx(), "other", "payment", "invoice", "d9", std::string("12.50"));
  std::string listed;
  for (const auto& e : list_audit(db.tx(), "acme", 10)) {
    listed += std::to_string(e.id) + ":" + e.action + ":" + e.entity.value_or("-") + ":" + e.entity_id.value_or("-") +
              ":" + e.detail.value_or("-") + ":" + (e.user_id ? *e.user_id : "nouser") + " ";
  }
  // Id 3 belongs to the other company, so acme gets 2 and then 1.
  EXPECT_EQ(listed, "2:anonymize:relation:000001:-:nouser 1:finalize:invoice:d1:2025-0001:nouser ");
  EXPECT_EQ(list_audit(db.tx(), "acme", 1).size(), 1u);
}

TEST(Audit, FailedWriteIsDroppedByRecordAudit) {
  MigratedDb db;
  ASSERT_EQ(db.exec("DROP TABLE audit_log; CREATE TABLE t (x)"), "");
  // The row alone is lost: what the transaction wrote before and after it commits.
  db.tx().db().exec("INSERT INTO t VALUES (1)");
  testing::LogCapture log;
  record_audit(db.tx(), "acme", "finalize", "invoice", "d1", std::nullopt);
  db.tx().db().exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(db.rows("SELECT x FROM t ORDER BY x"), "1\n2");
  // Its loss is told, since nothing else says so.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning audit row finalize of invoice d1 (company acme) not written: "))
      << log.lines()[0];
  // insert_audit lets the same failure through as an exception, where record_audit turns it into a
  // warning.
  EXPECT_THROW(insert_audit(db.tx(), "acme", std::nullopt, "finalize", std::nullopt, std::nullopt, std::nullopt),
               core::ApiError);
}

}  // namespace
}  // namespace kestrune::storage

namespace kestrune::storage {
namespace {

TEST(Companies, NameAsStoredOrNoneWithoutARow) {
  testing::MigratedDb db;
  ensure_company(db.tx(), "acme", " Acme BV ");
  ensure_company(db.tx(), "blank", "");
  auto tx = db.pool().read();
  EXPECT_EQ(get_company_name(tx, "acme"), " Acme BV ");
  EXPECT_EQ(get_company_name(tx, "blank"), "");
  EXPECT_EQ(get_company_name(tx, "nobody"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::storage
