/*
 * Checks how a finalized document is shared and what a holder of its token can then do: view it,
 * fetch its PDF and, for a quote, accept it. A test first creates and numbers a document, then
 * trades its id for a token at the share route, and from there on uses the token alone in the
 * public URLs. Statuses and payments are written straight to the database, because the view and
 * accept routes have to follow the stored state at the moment of the call. Two tests send the same
 * request from several threads to check that one share row and one acceptance result.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "api/lifecycle_fixture.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::api::testing::documents {
namespace {

class PublicDoc : public LifecycleTest {
 protected:
  // The query is appended as it stands, so it has to bring its own question mark. If the reply has
  // no token, an empty string comes back after the failed status check.
  std::string share(const std::string& id, const std::string& company_query = "") const {
    const auto reply = call("POST", "/api/v1/invoices/" + id + "/share" + company_query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("token", "");
  }
  // A finalized document of `kind` shared; its id and token.
  std::pair<std::string, std::string> shared(const std::string& kind = "invoice") const {
    std::string id;
    // `numbered` fills in the id through the pointer, so it has to run before the share call that
    // uses it.
    numbered(document_body(kind), &id);
    return {id, share(id)};
  }
  Reply view(const std::string& token) const { return call("GET", "/api/v1/public/doc/" + token); }
  // Goes round the routes and their rules, which lets a test put a document in a status such as
  // expired directly.
  void set_status(const std::string& id, const std::string& status) const {
    sql("UPDATE invoices SET status = '" + status + "' WHERE id = '" + id + "'");
  }
};

TEST_F(PublicDoc, ShareHandsOutOneTokenPerDocument) {
  std::string id;
  numbered(document_body(), &id);
  const std::string token = share(id);
  // 64 lower-case hex digits; the next check finds no character outside that set.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(share(id), token);
  EXPECT_EQ(rows("SELECT count(*) FROM document_shares"), "1");
  EXPECT_TRUE(rows("SELECT created_at FROM document_shares").ends_with("+00:00"));
}

// Six threads all ask for the first token. A call that loses the race must answer the token that
// was stored, not one it made up itself.
TEST_F(PublicDoc, FirstSharesAtOnceAnswerTheStoredToken) {
  std::string id;
  numbered(document_body(), &id);
  std::vector<std::future<std::string>> calls;
  // `launch::async` is needed: under the default policy the calls may be put off until `get`, and
  // they would then run one after another without a race.
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return share(id); }));
  const std::string first = calls[0].get();
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  EXPECT_EQ(rows("SELECT count(*) FROM document_shares"), "1");
}

// A draft is refused with a key of its own, while a company that doesn't hold the document gets a
// plain 404. Neither attempt may leave a share row behind.
TEST_F(PublicDoc, ShareRefusals) {
  const std::string draft = create(document_body());
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + draft + "/share").json,
            (json{{"error_key", "error.share.not_finalized"}}));
  // The document exists under "default" only.
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + draft + "/share?company_id=acme").status, 404);
  EXPECT_EQ(rows("SELECT count(*) FROM document_shares"), "0");
}

TEST_F(PublicDoc, ViewOfAnInvoice) {
  const auto [id, token] = shared();
  server.set_setting("default", "payment_provider", "mollie");
  server.set_setting("default", "company_iban", "NL91ABNA0417164300");
  // A setting of blanks counts as not filled in: the view below shows the email as null, not as
  // three spaces.
  server.set_setting("default", "company_email", "   ");
  // A part payment. The line is 2 x 42.50 = 85.00 net, the total with VAT is 102.85, and after
  // 10.50 paid 92.35 stays open.
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p1', '" + id +
      "', '10.50', '2025-03-02')");
  const auto reply = view(token);
  // ASSERT, because the lines after it read members of the reply that an error answer wouldn't
  // have.
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json& v = reply.json;
  std::vector<std::string> members;
  for (const auto& [name, value] : v.items()) members.push_back(name);
  // The full list of members, in the sorted order of a JSON object. Anything added to this public
  // view fails the test until it is listed here.
  EXPECT_EQ(members, (std::vector<std::string>{"can_accept", "can_pay", "company", "customer", "discount",
                                               "discount_pct", "due_date", "gross", "issue_date", "kind", "lines",
                                               "net", "number", "open", "paid", "reference", "status", "vat"}));
  EXPECT_EQ(v["gross"], "102.85");
  EXPECT_EQ(v["paid"], "10.50");
  EXPECT_EQ(v["open"], "92.35");
  EXPECT_EQ(v["can_pay"], true);
  EXPECT_EQ(v["can_accept"], false);
  EXPECT_EQ(v["customer"], "Klant");
  EXPECT_EQ(v["company"]["name"], "Mijn bedrijf");
  EXPECT_EQ(v["company"]["iban"], "NL91ABNA0417164300");
  EXPECT_EQ(v["company"]["email"], nullptr);
  EXPECT_EQ(v["company"]["accent"], "#2563EB");
  EXPECT_EQ(v["discount_pct"], nullptr);
  EXPECT_EQ(v["lines"], (json::parse(R"([{"description":"Regel 1","is_text":false,"net":"85.00","quantity":"2",
                                          "unit_price":"42.50","vat":"standard"}])")));
  // Searches the raw body, so the id is found in whichever member it might turn up.
  EXPECT_FALSE(reply.body.find(id) != std::string::npos) << "the document id stays private";
}

TEST_F(PublicDoc, CanPayNeedsAnExactProviderAndAnOpenInvoice) {
  const auto [id, token] = shared();
  struct Case {
    const char* name;
    std::string provider;
    std::string status;
    bool can_pay;
  };
  // The provider's name must match to the letter: a capital or a leading space makes it unknown,
  // and the document can't be paid online. One invoice serves all cases, so each sets both the
  // provider and the status.
  const Case cases[] = {
      {"mollie", "mollie", "sent", true},         {"stripe", "stripe", "sent", true},
      {"seeded_none", "none", "sent", false},     {"capital", "Mollie", "sent", false},
      {"blank_before", " mollie", "sent", false}, {"cancelled", "mollie", "cancelled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_setting("default", "payment_provider", c.provider);
    set_status(id, c.status);
    EXPECT_EQ(view(token).json["can_pay"], c.can_pay);
  }
  // The last case left the invoice cancelled and the provider at mollie. With the status back at
  // sent, the amount alone is left to decide `can_pay`.
  set_status(id, "sent");
  // Overpays the 102.85 by 7.15. The open amount keeps its minus sign instead of stopping at zero,
  // and there is nothing left to pay.
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p1', '" + id +
      "', '110', '2025-03-02')");
  const auto paid = view(token).json;
  EXPECT_EQ(paid["open"], "-7.15");
  EXPECT_EQ(paid["can_pay"], false);
}

TEST_F(PublicDoc, QuoteIsAcceptedOnce) {
  const auto [id, token] = shared("quote");
  EXPECT_EQ(view(token).json["can_accept"], true);
  EXPECT_EQ(view(token).json["can_pay"], false);
  // Counted before the acceptance, since creating and sharing the quote may have logged entries of
  // their own. Accepting through the public link adds none.
  const std::string audit_before = rows("SELECT count(*) FROM audit_log");
  // The body is plain text that isn't JSON, to show that the route doesn't need one.
  const auto accepted = call("POST", "/api/v1/public/doc/" + token + "/accept", "anything", "text/plain");
  EXPECT_EQ(accepted.json, (json{{"status", "accepted"}}));
  // Accepting again is an error, not a repeated success, and the status stays accepted.
  EXPECT_EQ(call("POST", "/api/v1/public/doc/" + token + "/accept").json,
            (json{{"error_key", "error.share.not_acceptable"}}));
  EXPECT_EQ(view(token).json["status"], "accepted");
  EXPECT_EQ(view(token).json["can_accept"], false);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_log"), audit_before);
}

TEST_F(PublicDoc, AcceptsAtOnceAcceptOnce) {
  const auto [id, token] = shared("quote");
  const std::string accept = "/api/v1/public/doc/" + token + "/accept";
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return call("POST", accept).status; }));
  }
  int accepted = 0;
  // Adds one for each 200, so the sum says how many of the six callers were told that they
  // accepted the quote.
  for (auto& c : calls) accepted += c.get() == 200;
  EXPECT_EQ(accepted, 1);
}

TEST_F(PublicDoc, AcceptRefusals) {
  const auto [invoice_id, invoice_token] = shared("invoice");
  EXPECT_EQ(call("POST", "/api/v1/public/doc/" + invoice_token + "/accept").json,
            (json{{"error_key", "error.share.not_a_quote"}}));
  const auto [quote_id, quote_token] = shared("quote");
  // The same quote goes through four statuses that rule out acceptance. After each refusal the
  // status must be just what it was.
  for (const char* status : {"draft", "rejected", "expired", "cancelled"}) {
    SCOPED_TRACE(status);
    set_status(quote_id, status);
    EXPECT_EQ(call("POST", "/api/v1/public/doc/" + quote_token + "/accept").json,
              (json{{"error_key", "error.share.not_acceptable"}}));
    EXPECT_EQ(rows("SELECT status FROM invoices WHERE id = '" + quote_id + "'"), status);
  }
}

TEST_F(PublicDoc, PdfIsInlineAndNamedAfterTheNumber) {
  std::string id;
  // The number is kept because the file name in the header is built from it.
  const std::string number = numbered(document_body("credit_note"), &id);
  const std::string token = share(id);
  const auto r = call("GET", "/api/v1/public/doc/" + token + "/pdf");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"" + number + ".pdf\"");
  EXPECT_TRUE(r.body.starts_with("%PDF-"));
}

TEST_F(PublicDoc, UnknownTokensAreNotFoundEverywhere) {
  const auto [id, token] = shared();
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A token that did exist, for an invoice that is about to be deleted.
  const std::string gone = shared().second;
  // The lines go first, so that none refers to a deleted invoice. Both statements look up the
  // invoice through the share row, which therefore has to be there still.
  sql("DELETE FROM invoice_lines WHERE invoice_id IN (SELECT invoice_id FROM document_shares WHERE token = '" + gone +
      "')");
  sql("DELETE FROM invoices WHERE id IN (SELECT invoice_id FROM document_shares WHERE token = '" + gone + "')");
  // A well-formed token that wasn't handed out, the real one in capitals, the real one after an
  // encoded space, and one whose invoice is gone. Tokens are thus matched exactly, without
  // trimming or folding case.
  for (const std::string& t : {std::string(64, 'f'), upper, "%20" + token, gone}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(call("GET", "/api/v1/public/doc/" + t).status, 404);
    EXPECT_EQ(call("GET", "/api/v1/public/doc/" + t + "/pdf").status, 404);
    // The answer is the general not-found key, so the accept route doesn't reveal whether a token
    // ever belonged to a document.
    EXPECT_EQ(call("POST", "/api/v1/public/doc/" + t + "/accept").json, (json{{"error_key", "error.not_found"}}));
    EXPECT_EQ(call("POST", "/api/v1/public/doc/" + t + "/pay").status, 404);
  }
}

}  // namespace
}  // namespace kestrune::api::testing::documents
