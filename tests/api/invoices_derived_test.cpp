// Converting, deposits and collecting over HTTP: where each field of the new draft comes
// from, that the sources stay as they were, and the refusals in the order they are judged.
#include <string>

#include "api/lifecycle_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

// A source with every optional field set and lines of two treatments around a text line.
json rich_body(const std::string& kind = "invoice") {
  json body = document_body(kind);
  body["due_date"] = "2025-03-31";
  body["currency"] = "USD";
  body["reference"] = "PO-7";
  body["notes"] = "Bedankt";
  body["discount_pct"] = "10";
  body["oss_country"] = "DE";
  // The line numbers 1, 5 and 9 leave gaps on purpose of the checks: a conversion must keep them,
  // a collection must renumber. Nets before the document discount are 2 x 50 = 100 for standard
  // and 100 less 5 % = 95 for reduced; the text line has no amounts and adds nothing.
  body["lines"] = json::array({item_line(1, "2", "50", "standard"),
                               item_line(5, "", "", "standard", {{"line_type", "text"}, {"description", "Kop"}}),
                               item_line(9, "1", "100", "reduced", {{"unit", "uur"}, {"discount_pct", "5"}})});
  return body;
}

// The stored form of a line, as the detail answers it.
json full_line(json line) {
  json full = {{"catalog_item_id", nullptr}, {"discount_pct", nullptr}, {"line_type", "item"}, {"unit", nullptr}};
  // The defaults go in first, so a member the line does set overwrites its default.
  full.update(line);
  return full;
}

// The expected draft is the source's own stored JSON with five members replaced. A field that the
// conversion drops or alters therefore fails the comparison, even one this test does not name, and
// the lines must keep their numbers and discounts.
TEST_F(LifecycleTest, ConvertCopiesTheSourceAsADraftOfTheTargetKind) {
  std::string source_id;
  numbered(rich_body(), &source_id);
  // Taken before the call, because the last check compares the source with this snapshot.
  const json source_before = stored(source_id);

  const auto reply = call("POST", "/api/v1/invoices/" + source_id + "/convert?to=credit_note");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = reply.json["id"];
  EXPECT_EQ(reply.json, json({{"id", id}, {"kind", "credit_note"}, {"status", "converted"}}));

  json expected = source_before["invoice"];
  expected["id"] = id;
  expected["kind"] = "credit_note";
  expected["number"] = nullptr;
  // The draft has no number yet and points back to its source by id.
  expected["source_id"] = source_id;
  expected["status"] = "draft";
  EXPECT_EQ(stored(id)["invoice"], expected);
  EXPECT_EQ(stored(source_id), source_before);
}

TEST_F(LifecycleTest, ConvertTargetsAndRefusals) {
  const std::string id = create(document_body("order"));
  const std::string no_lines = create(document_body());
  // The lines are removed in the store because creating a document without lines is refused.
  sql("DELETE FROM invoice_lines WHERE invoice_id = '" + no_lines + "'");
  // Quotes are switched off after both documents exist. This also sharpens the rows for "Quote"
  // and " quote": had either been read as quote, the answer would be 400 instead of 200 with kind
  // invoice. The target is thus matched exactly, without trimming, and text that matches no kind
  // falls back to invoice.
  server.set_setting("default", "enable_quotes", "false");

  const struct {
    const char* name;
    std::string target;
    int status;
    // The expected kind on status 200, the expected error_key otherwise; nullptr checks the status
    // alone.
    const char* kind_or_key;
  } cases[] = {
      {"absent_to", "/convert", 200, "invoice"},
      {"capitalised", "/convert?to=Quote", 200, "invoice"},
      {"leading_blank", "/convert?to=%20quote", 200, "invoice"},
      {"same_kind", "/convert?to=order", 200, "order"},
      {"credit_note_always", "/convert?to=credit_note", 200, "credit_note"},
      {"disabled_kind", "/convert?to=quote", 400, "error.invoice.kind_disabled"},
      {"duplicate_key", "/convert?to=order&to=order", 400, nullptr},
  };
  // All rows convert the same order. That works because a conversion leaves its source as it was,
  // so one row does not influence the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("POST", "/api/v1/invoices/" + id + c.target);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.json["kind"], c.kind_or_key);
    } else if (c.kind_or_key) {
      EXPECT_EQ(reply.json, json({{"error_key", c.kind_or_key}}));
    }
  }
  EXPECT_EQ(call("POST", "/api/v1/invoices/nope/convert").status, 404);
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + no_lines + "/convert").json,
            json({{"error_key", "error.invoice.no_lines"}}));
}

// A deposit gets one line per VAT treatment with quantity 1 and the share of that group's net as
// price: 30 % of 90.00 is 27.00 and 30 % of 85.50 is 25.65. The nets already contain the
// discounts, so the draft carries no discount_pct; with it the 10 % would be taken twice. As the
// amounts are nets, prices_include_vat is false.
TEST_F(LifecycleTest, DepositBillsAPercentagePerVatGroup) {
  std::string source_id;
  const std::string number = numbered(rich_body(), &source_id);
  const json source_before = stored(source_id);

  // The query value decodes to " 30.0 " with blanks around it. It is trimmed, and the line
  // descriptions show it as 30% without the trailing zero.
  const auto reply = call("POST", "/api/v1/invoices/" + source_id + "/deposit?pct=%2030.0%20");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = reply.json["id"];
  EXPECT_EQ(reply.json, json({{"id", id}, {"status", "created"}}));

  // Group nets after the 10 % document discount: standard 90.00, reduced 85.50.
  const json expected = {
      {"company_id", "default"},
      {"currency", "USD"},
      {"discount_pct", nullptr},
      {"due_date", nullptr},
      {"id", id},
      {"issue_date", today_text()},
      {"kind", "invoice"},
      {"lines", json::array({full_line(item_line(1, "1", "27.00", "standard",
                                                 {{"description", "Termijn 30% van " + number + " (standard)"}})),
                             full_line(item_line(2, "1", "25.65", "reduced",
                                                 {{"description", "Termijn 30% van " + number + " (reduced)"}}))})},
      {"notes", nullptr},
      {"number", nullptr},
      {"oss_country", nullptr},
      {"prices_include_vat", false},
      {"reference", "PO-7"},
      {"relation_id", "000001"},
      {"source_id", source_id},
      {"status", "draft"},
  };
  EXPECT_EQ(stored(id)["invoice"], expected);
  EXPECT_EQ(stored(source_id), source_before);
}

// The percentage is judged before the document is looked up: id "nope" with pct=0 answers 400, and
// with pct=10 it answers 404. The value 0 is refused, as is 100.01, while exactly 100 passes at
// the end of the test.
TEST_F(LifecycleTest, DepositRefusals) {
  const std::string credit = create(document_body("credit_note"));
  const std::string negative = create(document_body());
  // With the unit prices at -5 no VAT group has a positive net left to bill.
  sql("UPDATE invoice_lines SET unit_price = '-5' WHERE invoice_id = '" + negative + "'");
  const std::string quote = create(document_body("quote"));

  const struct {
    const char* name;
    std::string target;
    int status;
    const char* key;
  } cases[] = {
      {"pct_before_document", "/api/v1/invoices/nope/deposit?pct=0", 400, "error.deposit.invalid_pct"},
      {"pct_absent", "/api/v1/invoices/" + quote + "/deposit", 400, "error.deposit.invalid_pct"},
      {"pct_above_100", "/api/v1/invoices/" + quote + "/deposit?pct=100.01", 400, "error.deposit.invalid_pct"},
      {"pct_comma", "/api/v1/invoices/" + quote + "/deposit?pct=25,5", 400, "error.deposit.invalid_pct"},
      {"unknown", "/api/v1/invoices/nope/deposit?pct=10", 404, "error.not_found"},
      {"other_company", "/api/v1/invoices/" + quote + "/deposit?pct=10&company_id=acme", 404, "error.not_found"},
      {"credit_note", "/api/v1/invoices/" + credit + "/deposit?pct=10", 400, "error.deposit.bad_kind"},
      {"nothing_positive", "/api/v1/invoices/" + negative + "/deposit?pct=10", 400, "error.deposit.nothing_to_bill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("POST", c.target);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  // A quote draft without a number is billed under its id.
  const auto billed = call("POST", "/api/v1/invoices/" + quote + "/deposit?pct=100");
  ASSERT_EQ(billed.status, 200) << billed.body;
  // The upper bound itself is allowed, and the refusals above left the quote billable.
  EXPECT_EQ(stored(billed.json["id"])["invoice"]["lines"][0]["description"], "Termijn 100% van " + quote);
}

// The same source is named twice and is not merged: its heading and item lines appear twice. The
// source's own text line is left out and the rest is numbered anew from 1 to 6. Currency, document
// discount, notes and reference of the source are not taken over, while its prices_include_vat is.
// The issue date sent as 14-12-2026 is not used and the draft is dated today, but the due date is
// kept.
TEST_F(LifecycleTest, CollectGathersItemLinesUnderHeadings) {
  json first_body = rich_body();
  first_body["prices_include_vat"] = true;
  // A date in the past keeps the date in the heading apart from the draft's own issue date.
  first_body["issue_date"] = "2024-11-30";
  std::string first;
  const std::string number = numbered(first_body, &first);
  const std::string second = create(document_body("quote"), "?company_id=acme");
  const std::string acme_first = create(document_body(), "?company_id=acme");
  const json first_before = stored(first);

  // A blank query member chooses company "default" whatever the body says.
  const json body = {
      {"company_id", "acme"}, {"source_ids", {first, first}}, {"issue_date", "14-12-2026"}, {"due_date", "2026-01-15"}};
  const auto reply = call("POST", "/api/v1/invoices/collect?company_id=%20", body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = reply.json["id"];
  EXPECT_EQ(reply.json, json({{"id", id}, {"status", "created"}}));

  // Number 0 is a placeholder; numbered_line sets the real one on a copy, so the heading can be
  // used twice.
  const json heading =
      full_line(item_line(0, "", "", "standard", {{"line_type", "text"}, {"description", number + " (2024-11-30)"}}));
  auto numbered_line = [](json line, int nr) {
    line["line_nr"] = nr;
    return line;
  };
  // Index 1 is the text line "Kop", which is why only 0 and 2 are expected below.
  const json source_lines = first_before["invoice"]["lines"];
  const json expected = {
      {"company_id", "default"},
      {"currency", "EUR"},
      {"discount_pct", nullptr},
      {"due_date", "2026-01-15"},
      {"id", id},
      {"issue_date", today_text()},
      {"kind", "invoice"},
      {"lines",
       json::array({numbered_line(heading, 1), numbered_line(source_lines[0], 2), numbered_line(source_lines[2], 3),
                    numbered_line(heading, 4), numbered_line(source_lines[0], 5), numbered_line(source_lines[2], 6)})},
      {"notes", nullptr},
      {"number", nullptr},
      {"oss_country", nullptr},
      {"prices_include_vat", true},
      {"reference", nullptr},
      {"relation_id", "000001"},
      {"source_id", nullptr},
      {"status", "draft"},
  };
  EXPECT_EQ(stored(id)["invoice"], expected);
  EXPECT_EQ(stored(first), first_before);

  // Without the query member the body's company is used; a quote joins an invoice.
  const auto in_acme =
      call("POST", "/api/v1/invoices/collect", json{{"company_id", "acme"}, {"source_ids", {second, acme_first}}});
  ASSERT_EQ(in_acme.status, 200) << in_acme.body;
  const json collected =
      call("GET", "/api/v1/invoices/" + in_acme.json["id"].get<std::string>() + "?company_id=acme").json;
  EXPECT_EQ(collected["invoice"]["company_id"], "acme");
  // The sources keep the order of source_ids, so the quote's heading comes first. Without a number
  // it is named by its id.
  EXPECT_EQ(collected["invoice"]["lines"][0]["description"], second + " (2025-03-01)");
}

TEST_F(LifecycleTest, CollectRefusals) {
  const std::string invoice = create(document_body());
  const std::string credit = create(document_body("credit_note"));
  // The relation has to exist before a document can be created for it.
  sql("INSERT INTO relations (company_id, id, name) VALUES ('default', '000002', 'Ander')");
  json other_body = document_body();
  other_body["relation_id"] = "000002";
  const std::string other = create(other_body);
  // This document breaks two rules, kind and relation, to show that the kind is judged first.
  other_body["kind"] = "credit_note";
  const std::string other_credit = create(other_body);

  const struct {
    const char* name;
    // A braced list of plain strings becomes a JSON array, so {invoice} is an array of one id.
    json ids;
    int status;
    const char* key;
  } cases[] = {
      {"none", json::array(), 400, "error.collect.too_few"},
      {"one", {invoice}, 400, "error.collect.too_few"},
      {"unknown_second", {invoice, "nope"}, 404, "error.not_found"},
      {"credit_note", {invoice, credit}, 400, "error.collect.bad_kind"},
      {"kind_before_relation", {invoice, other_credit}, 400, "error.collect.bad_kind"},
      {"mixed_relations", {invoice, other}, 400, "error.collect.mixed_relations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("POST", "/api/v1/invoices/collect", json{{"source_ids", c.ids}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  // A body without source_ids is refused by the reader with 422, before the count of sources is
  // judged.
  EXPECT_EQ(call("POST", "/api/v1/invoices/collect", json{{"ids", {invoice, invoice}}}).status, 422);
  EXPECT_EQ(call("POST", "/api/v1/invoices/collect", "{}", "text/plain").status, 415);
  // The four documents created above are still all there is: no refusal left a draft behind.
  EXPECT_EQ(rows("SELECT count(*) FROM invoices"), "4");
}

}  // namespace
}  // namespace kestrune::api::testing::documents
