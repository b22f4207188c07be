// Payments and mark-paid over HTTP: what is stored, the paid-status table, the answers'
// amounts, and that a refused payment leaves nothing behind.
#include <string>

#include "api/lifecycle_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Records payments over HTTP and compares the answer with the stored payment, the document's
// status and the audit log. numbered_doc makes a finalized document, since a draft takes no
// payment; pay and mark_paid send the requests, and payments and status read the result back as
// text. The answer's own status word differs from the document's: "recorded" can go with
// "partially_paid" or "paid". Tests that need broken lines or a failing write arrange that with
// sql() after the document has its number.
class PaymentsTest : public LifecycleTest {
 protected:
  // A numbered document of one line priced `price` at `vat` (zero: the gross is the price).
  std::string numbered_doc(const std::string& price, const std::string& vat = "zero",
                           const std::string& kind = "invoice") {
    json body = document_body(kind);
    body["lines"] = json::array({item_line(1, "1", price, vat)});
    std::string id;
    numbered(body, &id);
    return id;
  }
  Reply pay(const std::string& id, const json& body, const std::string& query = "") const {
    return call("POST", "/api/v1/invoices/" + id + "/payments" + query, body);
  }
  Reply mark_paid(const std::string& id) const { return call("POST", "/api/v1/invoices/" + id + "/mark-paid"); }
  std::string payments(const std::string& id) const {
    // A missing reference is shown as the word NULL, so it differs from an empty one. rowid
    // settles the order of payments stored at the same moment.
    return rows("SELECT amount, paid_on, method, coalesce(reference, 'NULL') FROM payments WHERE invoice_id = '" + id +
                "' ORDER BY created_at, rowid");
  }
  std::string status(const std::string& id) const {
    return rows("SELECT status FROM invoices WHERE id = '" + id + "'");
  }
};

// "abc" would be refused as an amount on a numbered document, so the answers here show that the
// document is judged first.
TEST_F(PaymentsTest, TheDocumentIsJudgedBeforeTheAmount) {
  const std::string draft = create(document_body());
  EXPECT_EQ(pay(draft, {{"amount", "abc"}}).json, json({{"error_key", "error.payment.not_finalized"}}));
  EXPECT_EQ(pay("nope", {{"amount", "abc"}}).status, 404);
  EXPECT_EQ(mark_paid(draft).json, json({{"error_key", "error.payment.not_finalized"}}));
  EXPECT_EQ(mark_paid("nope").status, 404);
  // A body without the amount member fails earlier still, with 422, even though the document is a
  // draft.
  EXPECT_EQ(pay(draft, {{"paid_on", "2025-01-01"}}).status, 422);  // amount is required
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "0");
}

TEST_F(PaymentsTest, AnAmountThatDoesNotReadIsRefusedBeforeAnythingIsStored) {
  const std::string id = numbered_doc("100.00");
  // Zero, negative and blank amounts get the same key as text that is no number. A decimal comma
  // is not read either.
  for (const char* amount : {"0", "-5", "", "   ", "abc", "12,50", "0.00"}) {
    SCOPED_TRACE(amount);
    const auto reply = pay(id, {{"amount", amount}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, json({{"error_key", "error.payment.invalid_amount"}}));
  }
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "0");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log WHERE action = 'payment'"), "0");
  EXPECT_EQ(status(id), "sent");
}

// The amount is stored as the number it reads as: blanks, a plus sign and an exponent go, but the
// scale of 12.50 stays. The other members are stored as sent, without checking the date.
TEST_F(PaymentsTest, WhatIsStored) {
  const std::string id = numbered_doc("1000.00");
  // Today is the date stored when paid_on is absent, null or blank.
  const std::string today = today_text();
  const struct {
    const char* name;
    json body;
    std::string row;
  } cases[] = {
      {"trimmed_amount_kept_scale", {{"amount", " 12.50 "}}, "12.50|" + today + "|manual|NULL"},
      {"scientific", {{"amount", "1e2"}, {"paid_on", nullptr}}, "100|" + today + "|manual|NULL"},
      {"plus_sign", {{"amount", "+7"}, {"paid_on", "  "}}, "7|" + today + "|manual|NULL"},
      {"date_kept_unchecked", {{"amount", "1"}, {"paid_on", "31-12-2024"}}, "1|31-12-2024|manual|NULL"},
      {"date_blanks_kept", {{"amount", "1"}, {"paid_on", " 2024-01-01 "}}, "1| 2024-01-01 |manual|NULL"},
      {"method_empty_kept", {{"amount", "1"}, {"method", ""}, {"reference", "REF"}}, "1|" + today + "||REF"},
      {"method_given", {{"amount", "1"}, {"method", "bank"}, {"method_x", 1}}, "1|" + today + "|bank|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves one payment per case to compare. The audit log is not cleared, so it holds the seven
    // payments at the end.
    sql("DELETE FROM payments");
    const auto reply = pay(id, c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(payments(id), c.row);
  }
  // The minimum of user_id IS NULL is 1 only if no row has a user. The details list the amounts as
  // stored, 100 and not 1e2.
  EXPECT_EQ(rows("SELECT count(*), min(user_id IS NULL), min(entity), group_concat(detail, ' ') FROM audit_log "
                 "WHERE action = 'payment' AND entity_id = '" +
                 id + "'"),
            "7|1|invoice|12.50 100 7 1 1 1 1");
}

TEST_F(PaymentsTest, StatusFollowsTheSumOfPayments) {
  const std::string id = numbered_doc("100.00");
  const struct {
    const char* amount;
    json answer;
    const char* status;
  } steps[] = {
      {"60", {{"open", "40.00"}, {"paid", "60"}, {"status", "recorded"}}, "partially_paid"},
      {"60", {{"open", "-20.00"}, {"paid", "120"}, {"status", "recorded"}}, "paid"},
      {"0.5", {{"open", "-20.50"}, {"paid", "120.5"}, {"status", "recorded"}}, "paid"},
  };
  for (const auto& step : steps) {
    const auto reply = pay(id, {{"amount", step.amount}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, step.answer);
    EXPECT_EQ(status(id), step.status);
  }
}

// "paid" needs a total above zero. A payment of 5 on a total of zero covers it, but the status
// becomes "partially_paid".
TEST_F(PaymentsTest, ZeroOrNegativeTotalsNeverBecomePaid) {
  const std::string zero = numbered_doc("0.00");
  EXPECT_EQ(pay(zero, {{"amount", "5"}}).json, json({{"open", "-5"}, {"paid", "5"}, {"status", "recorded"}}));
  EXPECT_EQ(status(zero), "partially_paid");

  const std::string credit = numbered_doc("-50.00", "zero", "credit_note");
  // Nothing is left to pay on -50.00, so no payment is stored and the document stays "sent",
  // although the answer says "paid".
  EXPECT_EQ(mark_paid(credit).json, json({{"open", "-50.00"}, {"paid", "0"}, {"status", "paid"}}));
  EXPECT_EQ(payments(credit), "");
  EXPECT_EQ(status(credit), "sent");
}

// Of the gross 121.00, 21 is already paid, so mark-paid stores one payment of 100.00 with a
// reference of its own.
TEST_F(PaymentsTest, MarkPaidPaysTheRemainderOnce) {
  const std::string id = numbered_doc("100.00", "standard");  // gross 121.00
  ASSERT_EQ(pay(id, {{"amount", "21"}}).status, 200);
  EXPECT_EQ(mark_paid(id).json, json({{"open", "0.00"}, {"paid", "121.00"}, {"status", "paid"}}));
  EXPECT_EQ(payments(id), "21|" + today_text() + "|manual|NULL\n100.00|" + today_text() + "|manual|volledig voldaan");
  EXPECT_EQ(status(id), "paid");

  // Nothing is open any more, so the repeat gives the same answer and adds no payment.
  EXPECT_EQ(mark_paid(id).json, json({{"open", "0.00"}, {"paid", "121.00"}, {"status", "paid"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "2");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log WHERE action = 'payment'"), "1");  // mark-paid writes none
}

// The document belongs to "default". A company in the query overrides the one in the body, and an
// empty query value still does so and means "default".
TEST_F(PaymentsTest, AQueryCompanyWinsEvenWhenBlank) {
  const std::string id = numbered_doc("100.00");
  EXPECT_EQ(pay(id, {{"amount", "1"}, {"company_id", "acme"}}, "?company_id=").status, 200);
  // Without a query the body's company counts, and acme has no such document.
  EXPECT_EQ(pay(id, {{"amount", "1"}, {"company_id", "acme"}}).status, 404);
  EXPECT_EQ(pay(id, {{"amount", "1"}, {"company_id", "acme"}}, "?company_id=default").status, 200);
  EXPECT_EQ(rows("SELECT company_id, count(*) FROM payments GROUP BY company_id"), "default|2");
}

// A payment on a document whose lines no longer total is refused with the line's key and
// stores nothing, rather than being stored and answered as a failure.
TEST_F(PaymentsTest, LinesThatDoNotTotalRefuseThePaymentBeforeItIsStored) {
  const std::string id = numbered_doc("100.00");
  // Damaged only after numbering, because finalize would refuse a line like this.
  sql("UPDATE invoice_lines SET quantity = 'abc' WHERE invoice_id = '" + id + "'");
  // The amount itself is valid, so the key comes from the lines: the total is worked out before
  // the payment is written.
  EXPECT_EQ(pay(id, {{"amount", "10"}}).json, json({{"error_key", "error.invoice.invalid_quantity"}}));
  EXPECT_EQ(mark_paid(id).json, json({{"error_key", "error.invoice.invalid_quantity"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "0");
  EXPECT_EQ(status(id), "sent");
}

// A status write that fails takes its payment with it: what is stored is always what was
// answered.
TEST_F(PaymentsTest, AFailedStatusWriteStoresNoPayment) {
  const std::string id = numbered_doc("100.00");
  // Created after numbered_doc, because finalizing writes the status too and would hit this
  // trigger.
  sql("CREATE TRIGGER refuse_status BEFORE UPDATE OF status ON invoices BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(pay(id, {{"amount", "10"}}).status, 500);
  EXPECT_EQ(mark_paid(id).status, 500);
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "0");
  // The audit row is undone along with the payment, so the log does not show one that was never
  // kept.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log WHERE action = 'payment'"), "0");
}

// One such amount still fits, but the sum of two does not. The second is refused because of the
// running total, with the same key as an unreadable amount, and the first payment stays.
TEST_F(PaymentsTest, AmountsBeyondTheDecimalRangeAreRefused) {
  const std::string id = numbered_doc("100.00");
  ASSERT_EQ(pay(id, {{"amount", "79228162514264337593543950000"}}).status, 200);
  EXPECT_EQ(pay(id, {{"amount", "79228162514264337593543950000"}}).json,
            json({{"error_key", "error.payment.invalid_amount"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM payments"), "1");
}

}  // namespace
}  // namespace kestrune::api::testing::documents
