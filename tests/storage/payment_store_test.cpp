/*
 * Runs insert_payment and both ways of summing against a database in which company acme starts
 * each test with invoices d1 and d2 and no payments. Tests mostly write through pay(), which fixes
 * company, date and method, and compare sums as text, so the number of decimals counts too. The
 * sum of one document is the yardstick for the sums of all documents read at once: the two must
 * agree, also where nothing was paid.
 */
#include "storage/payment_store.hpp"

#include <gtest/gtest.h>

#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using testing::add_relation;
using testing::contains;
using testing::error_of;
using testing::MigratedDb;
using testing::sample_invoice;

class PaymentStore : public ::testing::Test {
 protected:
  PaymentStore() {
    add_relation(db, "acme", "000001");
    auto tx = db.pool().write();
    insert_invoice(tx, sample_invoice("acme", "d1"));
    insert_invoice(tx, sample_invoice("acme", "d2"));
    // Without this commit the invoices are rolled back when tx ends, and pay() fails for want of a
    // document.
    tx.commit();
  }
  std::string pay(const std::string& amount, const std::string& invoice = "d1",
                  std::optional<std::string> reference = std::nullopt) const {
    return insert_payment(db.tx(), "acme", invoice, amount, "2025-03-02", "manual", reference);
  }
  std::string sum(const std::string& invoice = "d1") const {
    return sum_payments(db.tx(), "acme", invoice).to_string();
  }

  MigratedDb db{MigratedDb::Where::File};
};

TEST_F(PaymentStore, InsertWritesOneRowUnderAFreshId) {
  const std::string a = pay("10.00", "d1", "bank-ref 7");
  const std::string b = pay("10.00");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // created_at is compared inside the query, giving the closing 1, so the expected row depends on
  // no clock.
  EXPECT_EQ(db.rows("SELECT company_id, invoice_id, amount, paid_on, method, reference, created_at <> '' "
                    "FROM payments WHERE id = '" +
                    a + "'"),
            "acme|d1|10.00|2025-03-02|manual|bank-ref 7|1");
  EXPECT_EQ(db.rows("SELECT reference FROM payments WHERE id = '" + b + "'"), "NULL");
}

TEST_F(PaymentStore, AnInsertForADocumentOfNoRowFailsAndWritesNothing) {
  // Invoice d1 exists, but under acme: the id alone is not enough, the company must match as well.
  const auto error = error_of([&] { insert_payment(db.tx(), "other", "d1", "5", "2025-03-02", "manual", {}); });
  EXPECT_TRUE(contains(error, "Storage: ") && contains(error, "invoice_id bestaat niet binnen deze company")) << error;
  EXPECT_EQ(db.rows("SELECT count(*) FROM payments"), "0");
}

TEST_F(PaymentStore, SumsExactlyAndCountsUnreadableAmountsAsZero) {
  struct Case {
    const char* name;
    std::vector<std::string> amounts;
    const char* sum;
  };
  // The sum takes the widest scale among its amounts: 10.00 + 2.5 gives 12.50, while 1.5e2 + 2E1
  // is 150 + 20, written 170. A decimal comma makes an amount unreadable, so "12,50" adds nothing,
  // not 12.
  const Case cases[] = {
      {"no payments", {}, "0"},
      {"trimmed and widest scale", {" 10.00 ", "2.5"}, "12.50"},
      {"12.50 and 1.5", {"12.50", "1.5"}, "14.00"},
      {"scientific", {"1.5e2", "2E1"}, "170"},
      {"unreadable count as zero", {"", "  ", "abc", "12,50", "3"}, "3"},
      {"negative lowers", {"10", "-2.50"}, "7.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each clears what the one before paid, on d2 too.
    ASSERT_EQ(db.exec("DELETE FROM payments"), "");
    for (const auto& amount : c.amounts) pay(amount);
    pay("100", "d2");  // another document never counts
    EXPECT_EQ(sum(), c.sum);
    EXPECT_EQ(sum_payments_by_document(db.tx(), "acme").paid_of("d1").to_string(), c.sum);
  }
}

TEST_F(PaymentStore, SumsOfAllDocumentsAtOnceKeepToTheirCompanyAndDocument) {
  add_relation(db, "other", "000001");
  insert_invoice(db.tx(), sample_invoice("other", "d1"));
  pay("10.00");
  pay("2.5", "d2");
  // The same invoice id under another company: were it mixed in, d1 would come to 1010.00.
  insert_payment(db.tx(), "other", "d1", "1000", "2025-03-02", "manual", {});
  const auto sums = sum_payments_by_document(db.tx(), "acme");
  EXPECT_EQ(sums.paid_of("d1").to_string(), "10.00");
  EXPECT_EQ(sums.paid_of("d2").to_string(), "2.5");
  EXPECT_EQ(sums.paid_of("none").to_string(), sum("none"));
}

TEST_F(PaymentStore, SumsOfAllDocumentsAtOnceFindEveryDocumentWhateverTheOrderOfItsPayments) {
  // Ids that are prefixes of each other and payments recorded in no particular order.
  const char* ids[] = {"d10", "a", "d1x", "z", "d"};
  for (const char* id : ids) insert_invoice(db.tx(), sample_invoice("acme", id));
  const std::pair<const char*, const char*> payments[] = {{"z", "1"},   {"d10", "2"}, {"d1", "3"},   {"a", "4"},
                                                          {"d10", "5"}, {"d", "6"},   {"z", "7.50"}, {"d1x", "8"}};
  for (const auto& [id, amount] : payments) pay(amount, id);
  const auto sums = sum_payments_by_document(db.tx(), "acme");
  // Besides stored ids this asks for absent ones before, between and after them: "0" sorts before
  // "a", "d11" between "d10" and "d1x", "zz" last. Scattered payments must still add up, as 2 + 5
  // for d10.
  for (const char* id : {"a", "d", "d1", "d10", "d1x", "d2", "z", "", "0", "d0", "d11", "zz"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sums.paid_of(id).to_string(), sum(id));
  }
}

TEST_F(PaymentStore, ASumBeyondTheDecimalRangeIsAStorageError) {
  // This is 2^96 - 1; the payment of 1 takes the sum past it. Both inserts succeed, since only
  // summing meets the limit.
  pay("79228162514264337593543950335");
  pay("1");
  EXPECT_EQ(error_of([&] { sum_payments(db.tx(), "acme", "d1"); }),
            "Storage: sum of payments beyond the decimal range");
  // Read for every document at once, only the document beyond the range fails.
  pay("3", "d2");
  // This call itself does not throw: the error surfaces when paid_of asks for d1, which leaves d2
  // readable.
  const auto sums = sum_payments_by_document(db.tx(), "acme");
  EXPECT_EQ(error_of([&] { sums.paid_of("d1"); }), "Storage: sum of payments beyond the decimal range");
  EXPECT_EQ(sums.paid_of("d2").to_string(), "3");
}

}  // namespace
}  // namespace kestrune::storage
