// Bank entries, integrations, point-of-sale transactions and the listed row records.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/api_key_store.hpp"
#include "storage/bank_entries.hpp"
#include "storage/fixture.hpp"
#include "storage/integration_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/pos_store.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

// Gives each test a new database with one statement of company c1 and two entries: e1, booked on
// inv-1, and e2, unmatched. Currency and description are not in the INSERT, so the "EUR" and empty
// text the tests expect come from defaults. Company c2 has no rows, which lets the tests check
// that lookups stay within a company.
class SmallStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The statement goes in before its entries, since an entry belongs to a statement of the same
    // company.
    ASSERT_EQ(db.exec("INSERT INTO bank_statements (company_id, id) VALUES ('c1', 's1');"
                      "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, "
                      "counterparty_name, structured_ref, status, matched_invoice_id) VALUES "
                      "('c1', 'e1', 's1', 'ref-1', '2025-03-01', '-12.50', 'ACME', NULL, 'booked', 'inv-1'),"
                      "('c1', 'e2', 's1', 'ref-2', '2025-03-02', '100', NULL, 'RF18', 'unmatched', NULL)"),
              "");
  }
  MigratedDb db;
};

TEST_F(SmallStoresTest, BankEntriesReadAsStored) {
  auto tx = db.pool().read();
  EXPECT_EQ(get_bank_entry(tx, "c1", "e1"), (BankEntry{"e1", "s1", "2025-03-01", "-12.50", "EUR", "ACME", std::nullopt,
                                                       "", std::nullopt, "booked", "inv-1"}));
  EXPECT_EQ(get_bank_entry(tx, "c1", "e2"), (BankEntry{"e2", "s1", "2025-03-02", "100", "EUR", std::nullopt,
                                                       std::nullopt, "", "RF18", "unmatched", std::nullopt}));
  // The id exists, but under c1; the company is part of the key, so c2 finds nothing.
  EXPECT_EQ(get_bank_entry(tx, "c2", "e1"), std::nullopt);
}

// A booked entry keeps its state: its payment exists.
TEST_F(SmallStoresTest, SetBankEntryStatusLeavesBookedEntries) {
  auto tx = db.pool().write();
  // e2 moves from unmatched to ignored and then to booked. From that point on a change is refused
  // with false, the same answer as for an unknown id, so the result alone does not tell the two
  // apart.
  EXPECT_TRUE(set_bank_entry_status(tx, "c1", "e2", "ignored", std::nullopt));
  EXPECT_TRUE(set_bank_entry_status(tx, "c1", "e2", "booked", "inv-2"));
  EXPECT_FALSE(set_bank_entry_status(tx, "c1", "e2", "ignored", std::nullopt));
  EXPECT_FALSE(set_bank_entry_status(tx, "c1", "e1", "ignored", std::nullopt));
  EXPECT_FALSE(set_bank_entry_status(tx, "c1", "missing", "ignored", std::nullopt));
  tx.commit();
  EXPECT_EQ(db.rows("SELECT id, status, matched_invoice_id FROM bank_entries ORDER BY id"),
            "e1|booked|inv-1\ne2|booked|inv-2");
}

TEST_F(SmallStoresTest, BankEntriesStoredOncePerReference) {
  auto tx = db.pool().write();
  insert_bank_statement(tx, "c1", "s2", std::nullopt, "");
  const NewBankEntry line{"ref-3", "2025-03-03", "5.00", "EUR", std::nullopt, "NL01", "d", std::nullopt};
  EXPECT_TRUE(insert_bank_entry(tx, "c1", "e3", "s2", line));
  // The same line under a new id is refused because ref-3 is already stored. The answer is false
  // and not an error, so a statement can be read in twice without doubling its entries.
  EXPECT_FALSE(insert_bank_entry(tx, "c1", "e4", "s2", line));
  // ref-1 belongs to e1 in statement s1, so references are unique across the statements of a
  // company, not just within one.
  NewBankEntry known = line;
  known.bank_ref = "ref-1";  // stored by another statement
  EXPECT_FALSE(insert_bank_entry(tx, "c1", "e5", "s2", known));
  // A reference not used before, so the failure can come only from the statement. A wrong
  // statement throws, where a duplicate gives false. The transaction stays usable: the reads and
  // the commit below still work.
  NewBankEntry other = line;
  other.bank_ref = "x";  // s2 is not a statement of c2
  EXPECT_THROW(insert_bank_entry(tx, "c2", "e6", "s2", other), core::ApiError);

  EXPECT_EQ(get_bank_entry(tx, "c1", "e3"), (BankEntry{"e3", "s2", "2025-03-03", "5.00", "EUR", std::nullopt, "NL01",
                                                       "d", std::nullopt, "unmatched", std::nullopt}));
  EXPECT_EQ(get_bank_entry(tx, "c1", "e4"), std::nullopt);
  EXPECT_EQ(get_bank_entry(tx, "c2", "e3"), std::nullopt);
  // An empty status means no filter. The match is exact, so "Booked" finds nothing. Entries come
  // newest date first: e3 of 3 March, then e2, then e1.
  const struct {
    const char* status;
    const char* ids;
  } filters[] = {{"", "e3 e2 e1"}, {"unmatched", "e3 e2"}, {"booked", "e1"}, {"Booked", ""}};
  for (const auto& f : filters) {
    SCOPED_TRACE(f.status);
    std::string ids;
    // The space goes before every id but the first, so the text has none at either end.
    for_each_bank_entry(tx, "c1", f.status, [&](const BankEntry& e) { ids += (ids.empty() ? "" : " ") + e.id; });
    EXPECT_EQ(ids, f.ids);
  }
  tx.commit();
  // coalesce makes the NULL account visible as a word; the filename, given as "", is stored as
  // empty text.
  EXPECT_EQ(db.rows("SELECT id, coalesce(account_iban, 'NULL'), filename FROM bank_statements WHERE id = 's2'"),
            "s2|NULL|");
}

// i1 has a stored credentials_enc, yet the Integration compared below has no value for it: the
// other columns come back and the credentials stay in the table. i2 covers the NULL columns, which
// read as nullopt, while the empty last_note of i1 stays an empty string.
TEST_F(SmallStoresTest, GetIntegrationLeavesCredentialsOut) {
  ASSERT_EQ(db.exec("INSERT INTO integrations (company_id, id, provider, name, config_json, credentials_enc, active, "
                    "sync_interval_minutes, last_cursor, last_sync_at, last_status, last_note, created_at) VALUES "
                    "('c1', 'i1', 'shopify', 'Shop', '{\"shop\": \"x\"}', 'enc:00', 0, 15, 'page-2', "
                    "'2025-03-01 10:00:00', 'ok', '', '2025-01-01T00:00:00+00:00'),"
                    "('c1', 'i2', 'mollie', 'Pay', '{}', NULL, 1, 0, NULL, NULL, NULL, NULL, 't')"),
            "");
  EXPECT_EQ(get_integration(db.tx(), "c1", "i1"),
            (Integration{"i1", "shopify", "Shop", "{\"shop\": \"x\"}", false, 15, "page-2", "2025-03-01 10:00:00", "ok",
                         "", "2025-01-01T00:00:00+00:00"}));
  EXPECT_EQ(get_integration(db.tx(), "c1", "i2"), (Integration{"i2", "mollie", "Pay", "{}", true, 0, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt, "t"}));
  EXPECT_EQ(get_integration(db.tx(), "c2", "i1"), std::nullopt);
  // Ids are case sensitive: "I1" is not "i1".
  EXPECT_EQ(get_integration(db.tx(), "c1", "I1"), std::nullopt);
}

TEST_F(SmallStoresTest, OpenPosTransactionsOfOneRegisterAndDay) {
  // Rows 1 to 3 qualify. Rows 4 and 7 already have an invoice, row 5 is a day later, and row 6
  // sits on "Till", a different register from "till".
  ASSERT_EQ(db.exec("INSERT INTO pos_transactions (company_id, id, register, business_day, external_ref, description, "
                    "quantity, unit_price, vat, invoice_id, created_at) VALUES "
                    "('c1', '1', 'till', '2025-03-01', 'r-b', 'Coffee', '2', '2.50', 'reduced', NULL, 't1'),"
                    "('c1', '2', 'till', '2025-03-01', 'r-a', 'Tea', '1', '2.00', 'reduced', NULL, 't1'),"
                    "('c1', '3', 'till', '2025-03-01', 'r-0', 'Cake', '1', '3.00', 'standard', NULL, 't0'),"
                    "('c1', '4', 'till', '2025-03-01', 'r-c', 'Closed', '1', '1', 'standard', 'inv', 't0'),"
                    "('c1', '5', 'till', '2025-03-02', 'r-d', 'Next day', '1', '1', 'standard', NULL, 't0'),"
                    "('c1', '6', 'Till', '2025-03-01', 'r-e', 'Other till', '1', '1', 'standard', NULL, 't0'),"
                    "('c1', '7', 'bar', '2025-03-01', 'r-f', 'All closed', '1', '1', 'standard', 'inv', 't0')"),
            "");
  // Inserted as r-b, r-a, r-0 and expected back as r-0, r-a, r-b, so neither insertion order nor
  // id order would pass. open[2] below relies on this order.
  auto open = list_open_pos_transactions(db.tx(), "c1", "till", "2025-03-01");
  std::string refs;
  for (const auto& tx : open) refs += tx.external_ref + ",";
  EXPECT_EQ(refs, "r-0,r-a,r-b,");
  EXPECT_EQ(open[2], (PosTransaction{"r-b", "Coffee", "2", "2.50", "reduced"}));
  EXPECT_TRUE(list_open_pos_transactions(db.tx(), "c1", "bar", "2025-03-01").empty());
  EXPECT_TRUE(list_open_pos_transactions(db.tx(), "c2", "till", "2025-03-01").empty());
}

TEST_F(SmallStoresTest, PaymentsAndApiKeysAreListedAsStored) {
  // The payment needs its invoice and the invoice its relation, so they are inserted in that
  // order. Of the two keys, k1 is revoked and never used, and k2 is active and used.
  ASSERT_EQ(db.exec("INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r', 'R');"
                    "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('c1', 'inv', 'r', 'd');"
                    "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference) VALUES "
                    "('c1', 'p1', 'inv', '10.00', '2025-03-01', 'bank', NULL);"
                    "INSERT INTO api_keys (company_id, id, name, prefix, hash, created_at, last_used_at, revoked) "
                    "VALUES ('c1', 'k1', 'Shop', 'ks_ab', 'h', 'c', NULL, 1), ('c1', 'k2', 'Till', 'ks_cd', 'h', "
                    "'c', 'u', 0)"),
            "");
  EXPECT_EQ(list_payments(db.tx(), "c1", "inv"),
            (std::vector<Payment>{{"p1", "10.00", "2025-03-01", "bank", std::nullopt}}));
  auto keys = list_api_keys(db.tx(), "c1");
  // Sorted here so the comparison does not depend on the order in which the keys are listed.
  std::sort(keys.begin(), keys.end(), [](const ApiKeyInfo& a, const ApiKeyInfo& b) { return a.id < b.id; });
  // The revoked key is listed too, with its flag set, so callers must check that flag themselves.
  // The hash is not part of the record.
  EXPECT_EQ(keys, (std::vector<ApiKeyInfo>{{"k1", "Shop", "ks_ab", "c", std::nullopt, true},
                                           {"k2", "Till", "ks_cd", "c", "u", false}}));
}

// Recording a use happens inside a transaction that also belongs to the caller, so it must neither
// commit by itself nor leave the connection with another synchronous level, which later writes on
// it would inherit.
TEST(ApiKeyUse, CommitsWithTheCallersWriteAndLeavesTheConnectionsSyncLevel) {
  MigratedDb db(MigratedDb::Where::File);
  ASSERT_EQ(db.exec("INSERT INTO api_keys (company_id, id, hash) VALUES ('c1', 'k1', 'h')"), "");
  const auto level = [&](Tx& tx) {
    auto q = tx.statement("PRAGMA synchronous");
    return q.executeStep() ? q.getColumn(0).getInt() : -1;
  };
  int before = 0;
  int after = 0;
  // Both readings are taken within one write, directly around the call, so a level changed by the
  // call and not put back would show as a difference.
  db.pool().run_write([&](Tx& tx) {
    before = level(tx);
    record_api_key_use(tx, "k1", "2025-03-01T10:00:00+00:00");
    after = level(tx);
  });
  EXPECT_EQ(after, before);
  // Read after run_write has returned. The lambda has no commit of its own, so the timestamp is
  // there because run_write committed it.
  EXPECT_EQ(db.rows("SELECT last_used_at FROM api_keys WHERE id = 'k1'"), "2025-03-01T10:00:00+00:00");
}

}  // namespace
}  // namespace kestrune::storage
