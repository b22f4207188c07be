// Drafting and one stored document over HTTP: create, detail, edit and delete for every kind,
// the preview against stored drafts, the list filters, the kind switches and the refusals.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "api/invoices_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

// The kind names as they travel in requests and answers.
const char* const kKinds[] = {"invoice", "quote", "order", "credit_note"};

// The document as stored and answered: all 16 members, the lines with all 9.
json stored_form(const json& body, const std::string& id, const std::string& company = "default") {
  json lines = json::array();
  for (const auto& line : body["lines"]) {
    // Members a request may leave out on a line, with the values they are answered with; the
    // update below lets the line's own members win.
    json full = {{"catalog_item_id", nullptr}, {"discount_pct", nullptr}, {"line_type", "item"}, {"unit", nullptr}};
    full.update(line);
    lines.push_back(full);
  }
  json doc = {{"company_id", company}, {"currency", "EUR"},      {"discount_pct", nullptr},
              {"due_date", nullptr},   {"kind", "invoice"},      {"notes", nullptr},
              {"number", nullptr},     {"oss_country", nullptr}, {"prices_include_vat", false},
              {"reference", nullptr},  {"source_id", nullptr},   {"status", "draft"}};
  // The body goes over the defaults first, and the assignments after it overrule what the body
  // says about company, id, number and status. In the other order a body with status "paid" would
  // put "paid" into the expected document. The lines are set again too, because the update brought
  // in the body's short form.
  doc.update(body);
  doc["company_id"] = company;
  doc["id"] = id;
  doc["number"] = nullptr;
  doc["status"] = "draft";
  doc["lines"] = lines;
  return doc;
}

// Runs one document of each kind through its whole life. Each step checks the answer and then
// reads the document back, so an answer that does not match the store is noticed.
TEST_F(DocumentsTest, EveryKindGoesFromCreateThroughDetailAndEditToDelete) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    // This copy gets the overruled members. The expected detail below is built from a fresh
    // document_body, so a value such as "chosen" that slipped through would show.
    json body = document_body(kind);
    // What the body says about identity, number and status is overruled.
    body["id"] = "chosen";
    body["company_id"] = "acme";
    body["number"] = "2025-0099";
    body["status"] = "paid";
    const auto created = call("POST", "/api/v1/invoices", body);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json["id"];
    // regex_match covers the whole text: exactly 32 lower-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(created.json, json({{"id", id}, {"status", "created"}}));
    // Comparing the raw text as well pins the member order and the absence of blanks, which the
    // JSON comparison above does not see.
    EXPECT_EQ(created.body, R"({"id":")" + id + R"(","status":"created"})");

    const auto detail = call("GET", "/api/v1/invoices/" + id);
    ASSERT_EQ(detail.status, 200) << detail.body;
    // VAT is 21 % of 85.00, which is 17.85, and together they make the gross of 102.85.
    const json totals = {
        {"by_treatment", json::array({{{"net", "85.00"}, {"treatment", "standard"}, {"vat", "17.85"}}})},
        {"gross", "102.85"},
        {"net", "85.00"},
        {"vat", "17.85"}};
    // The comparison is exact, so it also shows that a document without a booking has no "ledger"
    // member at all. With no payments, paid is "0" and the full gross is open.
    EXPECT_EQ(detail.json, json({{"invoice", stored_form(document_body(kind), id)},
                                 {"open", "102.85"},
                                 {"paid", "0"},
                                 {"payments", json::array()},
                                 {"totals", totals}}));

    // The edit may change the kind and everything else but identity, number and status.
    json edit = {{"id", "other"},
                 {"company_id", "acme"},
                 {"kind", "credit_note"},
                 {"number", "X-1"},
                 {"status", "sent"},
                 {"relation_id", "000001"},
                 {"issue_date", "2025-04-02"},
                 {"due_date", "2025-05-02"},
                 {"currency", "USD"},
                 {"reference", "PO-7"},
                 {"notes", "Bedankt"},
                 {"discount_pct", "10"},
                 {"oss_country", "DE"},
                 {"prices_include_vat", true},
                 {"source_id", "bron"},
                 {"lines", json::array({item_line(2, "1", "12.10", "reduced", {{"unit", "uur"}}),
                                        item_line(1, "3", "1.00", "zero")})}};
    const auto updated = call("PUT", "/api/v1/invoices/" + id, edit);
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json, json({{"id", id}, {"status", "updated"}}));
    const auto after = call("GET", "/api/v1/invoices/" + id);
    // stored_form replaces the id, company, number and status of the edit, so the expected
    // document still belongs to "default" and is an unnumbered draft. The source_id of the edit
    // does stay.
    json expected = stored_form(edit, id);
    std::swap(expected["lines"][0], expected["lines"][1]);  // lines come back in line_nr order
    EXPECT_EQ(after.json["invoice"], expected);

    const auto deleted = call("DELETE", "/api/v1/invoices/" + id);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, R"({"id":")" + id + R"(","status":"deleted"})");
    const auto gone = call("GET", "/api/v1/invoices/" + id);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json, json({{"error_key", "error.not_found"}}));
    // A second delete finds nothing and answers 404, not a repeated success.
    EXPECT_EQ(call("DELETE", "/api/v1/invoices/" + id).status, 404);
    // The detail is gone by now, so the table itself is asked whether the lines went along.
    EXPECT_EQ(rows("SELECT count(*) FROM invoice_lines WHERE invoice_id = '" + id + "'"), "0");
  }
}

// An edit replaces the document and does not merge with it. The quote edited without a kind
// becomes an invoice, and its source_id and notes turn to null, because stored_form fills the
// missing members with the same defaults as for a new document.
TEST_F(DocumentsTest, AnEditLeavingMembersOutTakesTheReadersDefaults) {
  json body = document_body("quote");
  body["source_id"] = "bron";
  body["notes"] = "x";
  const std::string id = create(body);
  json bare = {{"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", body["lines"]}};
  ASSERT_EQ(call("PUT", "/api/v1/invoices/" + id, bare).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + id).json["invoice"], stored_form(bare, id));
}

TEST_F(DocumentsTest, TheCompanyIsTheQuerysTrimmedOrDefault) {
  // In a query both %20 and + stand for a blank, so this value decodes to " acme " and is trimmed;
  // the next one is blank and means "default".
  const std::string acme = create(document_body(), "?company_id=%20acme+");
  const std::string deflt = create(document_body(), "?company_id=%20");
  EXPECT_EQ(rows("SELECT company_id FROM invoices WHERE id = '" + acme + "'"), "acme");
  EXPECT_EQ(rows("SELECT company_id FROM invoices WHERE id = '" + deflt + "'"), "default");

  // A document of another company is not there, for all three routes.
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + acme).status, 404);
  // The empty company_id means "default", where this document does not exist.
  EXPECT_EQ(call("PUT", "/api/v1/invoices/" + acme + "?company_id=", document_body()).status, 404);
  EXPECT_EQ(call("DELETE", "/api/v1/invoices/" + acme + "?company_id=other").status, 404);
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + acme + "?company_id=acme").status, 200);
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + deflt + "?company_id=+").status, 200);

  // An edit naming another company in its body still changes the query's document.
  json edit = document_body();
  edit["company_id"] = "default";
  edit["notes"] = "bewerkt";
  // The query finds the document and the body's company_id is ignored, so the document does not
  // move to "default".
  ASSERT_EQ(call("PUT", "/api/v1/invoices/" + acme + "?company_id=acme", edit).status, 200);
  EXPECT_EQ(rows("SELECT company_id, notes FROM invoices WHERE id = '" + acme + "'"), "acme|bewerkt");
}

// The document is posted to the preview as it stands. For the stored draft it is laid over
// document_body, which supplies the members a create needs.
struct PreviewCase {
  const char* name;
  json document;  // members beside relation, date and kind
};

// Holds the preview to the totals that detail and list give for the same content once stored, so
// the three cannot drift apart. In the discount row 7 x 3.33 less 10 % is 20.979, more than two
// decimals before the document discount, so a difference in rounding has a chance to show. The
// text line has "n.v.t." as quantity and an empty price and is still accepted: such a line is not
// read as numbers.
TEST_F(DocumentsTest, PreviewComputesWhatAStoredDraftShows) {
  const PreviewCase cases[] = {
      {"one standard line", {{"lines", json::array({item_line(1, "2", "42.50")})}}},
      {"prices with VAT and mixed groups",
       {{"prices_include_vat", true},
        {"lines", json::array({item_line(1, "3", "12.10"), item_line(2, "1", "10.90", "reduced"),
                               item_line(3, "1", "7", "exempt")})}}},
      {"document and line discounts",
       {{"discount_pct", "12.5"},
        {"lines", json::array({item_line(1, "7", "3.33", "standard", {{"discount_pct", "10"}}),
                               item_line(2, "1", "100", "reverse")})}}},
      {"text line and one-stop-shop country",
       {{"oss_country", "DE"},
        {"lines", json::array({item_line(1, "1", "100"),
                               {{"line_nr", 2},
                                {"line_type", "text"},
                                {"description", "Let op"},
                                {"quantity", "n.v.t."},
                                {"unit_price", ""},
                                {"vat", "zero"}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto preview = call("POST", "/api/v1/invoices/preview", c.document);
    ASSERT_EQ(preview.status, 200) << preview.body;
    ASSERT_TRUE(preview.json.contains("totals"));
    // The preview answers the totals and nothing else, no id or document.
    EXPECT_EQ(preview.json.size(), 1u);

    json body = document_body();
    // The update works on top-level members, so the case's lines replace the default line and are
    // not added to it.
    body.update(c.document);
    const std::string id = create(body);
    EXPECT_EQ(call("GET", "/api/v1/invoices/" + id).json["totals"], preview.json["totals"]);
    // Without this flag the test would pass when the loop below met no matching document. Drafts
    // of earlier cases stay in the list, hence the search by id.
    bool listed = false;
    const auto list = call("GET", "/api/v1/invoices");
    for (const auto& item : list.json["items"]) {
      if (item["invoice"]["id"] != id) continue;
      listed = true;
      EXPECT_EQ(item["totals"], preview.json["totals"]);
    }
    EXPECT_TRUE(listed);
  }
}

TEST_F(DocumentsTest, PreviewNeedsNoRelationAndRefusesBadNumbers) {
  const auto empty = call("POST", "/api/v1/invoices/preview", json::object());
  EXPECT_EQ(empty.status, 200);
  // Without lines the sums are "0", not "0.00", and the list of treatments is empty.
  EXPECT_EQ(empty.json, json::parse(R"({"totals":{"by_treatment":[],"gross":"0","net":"0","vat":"0"}})"));

  struct Case {
    const char* name;
    json body;
    // The key names the member at fault. Document and line discount share one key, and a decimal
    // comma as in "1,50" does not count as a number.
    const char* key;
  } refused[] = {
      {"document discount above 100",
       {{"discount_pct", "100.01"}, {"lines", json::array()}},
       "error.invoice.invalid_discount"},
      {"quantity no number", {{"lines", json::array({item_line(1, "twee", "1")})}}, "error.invoice.invalid_quantity"},
      {"price no number", {{"lines", json::array({item_line(1, "1", "1,50")})}}, "error.invoice.invalid_price"},
      {"line discount no number",
       {{"lines", json::array({item_line(1, "1", "1", "standard", {{"discount_pct", "tien"}})})}},
       "error.invoice.invalid_discount"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto reply = call("POST", "/api/v1/invoices/preview", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
  // The preview reads no query: a repeated key is no refusal there.
  EXPECT_EQ(call("POST", "/api/v1/invoices/preview?company_id=a&company_id=b", json::object()).status, 200);
}

// Seeds six documents, then compares each filter with the names it should list. Unknown values do
// not fail, but differ by member: an unknown kind such as "Quote" filters on invoice, while an
// unknown status such as "PAID" filters nothing. "accepted" is not a filter value either, although
// a seeded quote has that status. Blank values filter nothing, and blanks around a known value are
// trimmed.
TEST_F(DocumentsTest, ListFilters) {
  // Five documents of company "default" and one of "acme", created a minute apart.
  struct Seed {
    const char* name;
    const char* kind;
    const char* status;
    const char* company;
  } seeds[] = {
      {"i-draft", "invoice", "draft", ""},     {"i-paid", "invoice", "paid", ""},
      {"q-accepted", "quote", "accepted", ""}, {"o-sent", "order", "sent", ""},
      {"c-draft", "credit_note", "draft", ""}, {"a-draft", "invoice", "draft", "?company_id=acme"},
  };
  // Ids are made by the server, so this maps them back to readable names for the comparison.
  std::map<std::string, std::string> name_of;
  int minute = 0;
  for (const auto& s : seeds) {
    const std::string id = create(document_body(s.kind), s.company);
    name_of[id] = s.name;
    // The status is set in the store, and created_at is spaced out because the list order depends
    // on it. The minute is one digit after a fixed 0, so this pattern holds for at most ten seeds.
    sql("UPDATE invoices SET status = '" + std::string(s.status) + "', created_at = '2025-03-01 10:0" +
        std::to_string(minute++) + ":00' WHERE id = '" + id + "'");
  }
  // The five documents of "default", in reverse of the seed order.
  const std::string all = "c-draft o-sent q-accepted i-paid i-draft";

  struct Case {
    // Sent as written, still encoded. Keys are case-sensitive, so Company_id is an unknown key and
    // is ignored, just like search.
    const char* query;
    std::string names;  // newest first
  } cases[] = {
      // company
      {"", all},
      {"?company_id=", all},
      {"?company_id=%20%20", all},
      {"?company_id=+acme%20", "a-draft"},
      {"?company_id=nobody", ""},
      {"?Company_id=acme", all},
      {"?search=x&company_id=acme", "a-draft"},

      // kind
      {"?kind=credit_note", "c-draft"},
      {"?kind=%20quote%20", "q-accepted"},
      {"?kind=order", "o-sent"},
      {"?kind=invoice", "i-paid i-draft"},
      {"?kind=Quote", "i-paid i-draft"},
      {"?kind=invoices", "i-paid i-draft"},
      {"?kind=", all},

      // status
      {"?status=paid", "i-paid"},
      {"?status=draft", "c-draft i-draft"},
      {"?status=+sent+", "o-sent"},
      {"?status=PAID", all},
      {"?status=accepted", all},
      {"?status=", all},

      // both
      {"?status=draft&kind=invoice", "i-draft"},
      {"?kind=quote&status=draft", ""},
      {"?company_id=acme&kind=invoice&status=draft", "a-draft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto reply = call("GET", std::string("/api/v1/invoices") + c.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::string names;
    for (const auto& item : reply.json["items"]) {
      names += (names.empty() ? "" : " ") + name_of[item["invoice"]["id"]];
      // An item is exactly the document and its totals; payments belong to the detail.
      EXPECT_EQ(item.size(), 2u);
      EXPECT_TRUE(item["totals"].is_object());
    }
    EXPECT_EQ(names, c.names);
  }

  const auto twice = call("GET", "/api/v1/invoices?kind=quote&kind=quote");
  EXPECT_EQ(twice.status, 400);
  // Searching backwards from position 0 can match at the start only, so this is a prefix test and
  // the rest of the message stays free.
  EXPECT_EQ(twice.body.rfind("Failed to deserialize query string: ", 0), 0u) << twice.body;
}

// A stored document whose line breaks the totals rules: only the store can write one.
TEST_F(DocumentsTest, ADocumentWithoutTotalsIsListedAndOwesNothing) {
  const std::string id = create(document_body());
  // Over HTTP a quantity like this is refused, as the preview cases show.
  sql("UPDATE invoice_lines SET quantity = 'twee' WHERE invoice_id = '" + id + "'");
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p1', '" + id +
      "', '3', '2025-03-02')");

  const auto list = call("GET", "/api/v1/invoices");
  // Has to stop the test on failure, since the checks below index the first item.
  ASSERT_EQ(list.json["items"].size(), 1u);
  EXPECT_TRUE(list.json["items"][0]["totals"].is_null());
  EXPECT_EQ(list.json["items"][0]["invoice"]["lines"][0]["quantity"], "twee");

  const auto detail = call("GET", "/api/v1/invoices/" + id);
  EXPECT_TRUE(detail.json["totals"].is_null());
  EXPECT_EQ(detail.json["paid"], "3");
  // Without totals the document counts as owing zero, so a payment of 3 leaves 0 - 3 = -3 open and
  // not null.
  EXPECT_EQ(detail.json["open"], "-3");
}

// Payments come in order of paid_on and then created_at: "odd" is first by its earlier payment
// date although it was entered last, and "early" precedes "late" on the same day by its time. The
// rows are inserted in another order, so the sorting has to be done by the query.
TEST_F(DocumentsTest, DetailListsPaymentsBookingAndWhatIsOpen) {
  const std::string id = create(document_body());  // gross 102.85
  // The same id in another company, with a payment of its own that must not count here.
  sql("INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('acme', '" + id +
      "', '000001', '2025-03-01')");
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference, created_at) VALUES "
      "('default', 'late', '" +
      id +
      "', '100.00', '2025-03-05', 'bank', 'NL-1', '2025-03-05 12:00:00'), "
      "('default', 'odd', '" +
      id +
      "', 'veel', '2025-03-02', 'manual', NULL, '2025-03-09 08:00:00'), "
      "('default', 'early', '" +
      id +
      "', '5.5', '2025-03-05', 'mollie', 'tr_1', '2025-03-05 09:00:00'), "
      "('acme', 'foreign', '" +
      id + "', '1000', '2025-03-01', 'manual', NULL, '2025-03-01 09:00:00')");
  // The booking makes the "ledger" member appear, which a document without one does not have.
  sql("INSERT INTO ledger_bookings (company_id, invoice_id, booking_ref, document_number) VALUES "
      "('default', '" +
      id + "', 'BK-9', '2025-0001')");

  const auto detail = call("GET", "/api/v1/invoices/" + id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.json["ledger"], json({{"booking_ref", "BK-9"}, {"document_number", "2025-0001"}}));
  // 100.00 + 5.5 = 105.50. The amount "veel" is no number: it is listed but adds nothing.
  EXPECT_EQ(detail.json["paid"], "105.50");
  // 102.85 - 105.50 = -2.65: an overpaid document shows a negative amount and is not cut off at
  // zero.
  EXPECT_EQ(detail.json["open"], "-2.65");
  EXPECT_EQ(detail.json["payments"], json::parse(R"([
    {"amount":"veel","id":"odd","method":"manual","paid_on":"2025-03-02","reference":null},
    {"amount":"5.5","id":"early","method":"mollie","paid_on":"2025-03-05","reference":"tr_1"},
    {"amount":"100.00","id":"late","method":"bank","paid_on":"2025-03-05","reference":"NL-1"}])"));
  // Members in name order.
  EXPECT_EQ(detail.body.find(R"({"invoice":)"), 0u);
  // Equality of JSON objects ignores the order of members, so the order is checked on the raw
  // text.
  EXPECT_LT(detail.body.find(R"("ledger":)"), detail.body.find(R"("open":)"));
  EXPECT_LT(detail.body.find(R"("payments":)"), detail.body.find(R"("totals":)"));
}

// Fixes which refusal wins when a request has several faults. For an edit the content type comes
// first (415 even for a missing document), then whether the document exists (404), then whether it
// is a draft, and last the content. Each faulty body is therefore paired with a target that fails
// earlier.
TEST_F(DocumentsTest, RefusalsComeInTheirOrder) {
  const std::string draft = create(document_body());
  const std::string sent = create(document_body());
  // The status is set directly in the store, which gives a document that is no longer a draft.
  sql("UPDATE invoices SET status = 'sent', number = '2025-0001' WHERE id = '" + sent + "'");
  json no_lines = document_body();
  no_lines["lines"] = json::array();
  json blank_relation = document_body();
  blank_relation["relation_id"] = " ";
  json twin_lines = document_body();
  twin_lines["lines"] = json::array({item_line(1, "1", "1"), item_line(1, "2", "2")});
  json no_relation = document_body();
  // A missing member is not the same as a blank one: the reader refuses it with 422 and plain
  // text, while a blank relation_id reaches the rules and gets 400 with an error_key.
  no_relation.erase("relation_id");

  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
    std::string answer;  // error_key, or the start of a plain-text refusal
  } cases[] = {
      {"create without lines", "POST", "/api/v1/invoices", no_lines.dump(), "application/json", 400,
       "error.invoice.no_lines"},
      {"create with a blank relation", "POST", "/api/v1/invoices", blank_relation.dump(), "application/json", 400,
       "error.invoice.no_relation"},
      {"create with twin line numbers", "POST", "/api/v1/invoices", twin_lines.dump(), "application/json", 500,
       "error.internal"},
      {"create without relation member", "POST", "/api/v1/invoices", no_relation.dump(), "application/json", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"create as plain text", "POST", "/api/v1/invoices", document_body().dump(), "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"create with a broken body", "POST", "/api/v1/invoices", "{\"lines\":", "application/json", 400,
       "Failed to parse the request body as JSON: "},
      {"create with a repeated query key", "POST", "/api/v1/invoices?company_id=&company_id=", document_body().dump(),
       "application/json", 400, "Failed to deserialize query string: "},

      {"edit of a missing document, bad body", "PUT", "/api/v1/invoices/nope", no_lines.dump(), "application/json", 404,
       "error.not_found"},
      {"edit of a sent document, bad body", "PUT", "/api/v1/invoices/" + sent, no_lines.dump(), "application/json", 400,
       "error.invoice.not_draft"},
      {"edit of a sent document", "PUT", "/api/v1/invoices/" + sent, document_body().dump(), "application/json", 400,
       "error.invoice.not_draft"},
      {"edit with a blank relation", "PUT", "/api/v1/invoices/" + draft, blank_relation.dump(), "application/json", 400,
       "error.invoice.no_relation"},
      {"edit with twin line numbers", "PUT", "/api/v1/invoices/" + draft, twin_lines.dump(), "application/json", 500,
       "error.internal"},
      {"edit as plain text of a missing document", "PUT", "/api/v1/invoices/nope", document_body().dump(), "text/plain",
       415, "Expected request with `Content-Type: application/json`"},

      {"delete of a sent document", "DELETE", "/api/v1/invoices/" + sent, "", "", 400, "error.invoice.not_draft"},
      {"delete of a missing document", "DELETE", "/api/v1/invoices/nope", "", "", 404, "error.not_found"},
      {"list with a method it has not", "DELETE", "/api/v1/invoices", "", "", 405, ""},
  };
  // Documents and lines as they are before the refusals. The comparison at the end matters most
  // for the edit with twin line numbers: if it had removed the old lines before failing, the draft
  // would differ here.
  const std::string before = rows("SELECT id, status, number, notes FROM invoices ORDER BY id") + "\n" +
                             rows("SELECT invoice_id, line_nr, quantity FROM invoice_lines ORDER BY invoice_id");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call(c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Refusals by the rules are JSON objects; those of the reader and the router are plain text
    // and are compared by their start. The empty answer of the 405 row fits any such text, so
    // there the status does the checking.
    if (reply.json.is_object()) {
      EXPECT_EQ(reply.json, json({{"error_key", c.answer}}));
    } else {
      EXPECT_EQ(reply.body.rfind(c.answer, 0), 0u) << reply.body;
    }
  }
  const std::string after = rows("SELECT id, status, number, notes FROM invoices ORDER BY id") + "\n" +
                            rows("SELECT invoice_id, line_nr, quantity FROM invoice_lines ORDER BY invoice_id");
  EXPECT_EQ(after, before);
}

// The number belongs to the server: a null in the edit neither clears nor replaces it. Losing it
// here would detach the draft from a number it already carries.
TEST_F(DocumentsTest, EditedDraftKeepsItsNumber) {
  const std::string id = create(document_body());
  // A draft that carries a number (as a converted or reopened one may) keeps it.
  sql("UPDATE invoices SET number = 'ORD-2025-0003' WHERE id = '" + id + "'");
  json edit = document_body();
  edit["number"] = nullptr;
  ASSERT_EQ(call("PUT", "/api/v1/invoices/" + id, edit).status, 200);
  // rows() gives the columns of a row joined by a bar.
  EXPECT_EQ(rows("SELECT number, status, relation_id FROM invoices WHERE id = '" + id + "'"),
            "ORD-2025-0003|draft|000001");
}

// An edit is held to the relation rule of a new document, with the same answer: otherwise the
// draft could be finalized for a customer the company does not have.
TEST_F(DocumentsTest, EditRefusesARelationTheCompanyDoesNotHoldAsCreateDoes) {
  const std::string id = create(document_body());
  // One relation exists nowhere, the other in a different company. Both must be answered alike, so
  // a relation of "acme" does not count for "default".
  sql("INSERT INTO relations (company_id, id, name) VALUES ('acme', '000777', 'Elders')");
  for (const char* relation : {"999999", "000777"}) {
    SCOPED_TRACE(relation);
    json body = document_body();
    body["relation_id"] = relation;
    // The create serves as the yardstick: the edit has to give the same status and the same body.
    const auto created = call("POST", "/api/v1/invoices", body);
    const auto edited = call("PUT", "/api/v1/invoices/" + id, body);
    EXPECT_EQ(edited.status, 500);
    EXPECT_EQ(edited.status, created.status);
    EXPECT_EQ(edited.json, created.json);
    // The refused edit must leave the old relation in place.
    EXPECT_EQ(rows("SELECT relation_id FROM invoices WHERE id = '" + id + "'"), "000001");
  }
}

// Deleting takes the document away but leaves a payment that refers to it, so code reading
// payments may meet an invoice_id without an invoice. The second half shows that "paid" and
// "accepted" block a delete, as "sent" does in the refusals above.
TEST_F(DocumentsTest, DeletingADraftLeavesTheRowsThatNameIt) {
  const std::string id = create(document_body());
  sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p1', '" + id +
      "', '1', '2025-03-02')");
  ASSERT_EQ(call("DELETE", "/api/v1/invoices/" + id).status, 200);
  EXPECT_EQ(rows("SELECT count(*) FROM invoices WHERE id = '" + id + "'"), "0");
  EXPECT_EQ(rows("SELECT id FROM payments"), "p1");
  for (const char* status : {"paid", "accepted"}) {
    const std::string kept = create(document_body());
    sql("UPDATE invoices SET status = '" + std::string(status) + "' WHERE id = '" + kept + "'");
    EXPECT_EQ(call("DELETE", "/api/v1/invoices/" + kept).status, 400) << status;
    // A refused delete must not have removed the line already.
    EXPECT_EQ(rows("SELECT count(*) FROM invoice_lines WHERE invoice_id = '" + kept + "'"), "1") << status;
  }
}

// The switch is looked up in the company's own settings first, then in those of "default", and
// without either the kind is on. Only the exact text "false" turns it off: "FALSE", " false" and
// "0" leave quotes enabled.
TEST_F(DocumentsTest, KindSwitches) {
  struct Case {
    const char* name;
    const char* default_value;  // nullptr: no row
    const char* acme_value;
    bool quotes_in_acme;
  } cases[] = {
      {"no rows", nullptr, nullptr, true},
      {"off in default, inherited", "false", nullptr, false},
      {"own row wins over default", "false", "true", true},
      {"own row switches off", "true", "false", false},
      {"capitals", nullptr, "FALSE", true},
      {"blanks around", nullptr, " false", true},
      {"zero", nullptr, "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows of the previous case would otherwise be inherited by the next one.
    sql("DELETE FROM settings WHERE key IN ('enable_quotes', 'enable_orders')");
    if (c.default_value) {
      sql("INSERT INTO settings (company_id, key, value) VALUES ('default', 'enable_quotes', '" +
          std::string(c.default_value) + "')");
    }
    if (c.acme_value) {
      sql("INSERT INTO settings (company_id, key, value) VALUES ('acme', 'enable_quotes', '" +
          std::string(c.acme_value) + "')");
    }
    const auto kinds = call("GET", "/api/v1/doc-kinds?company_id=acme");
    EXPECT_EQ(kinds.json, json({{"orders", true}, {"quotes", c.quotes_in_acme}}));

    // A disabled kind is refused before the content is judged.
    json quote = document_body("quote");
    // The blank relation makes the create fail in both situations, so the error tells which check
    // ran first: kind_disabled when quotes are off, no_relation when they are on. It also means
    // that no quote is stored by the loop.
    quote["relation_id"] = "";
    const auto created = call("POST", "/api/v1/invoices?company_id=acme", quote);
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(created.json["error_key"],
              c.quotes_in_acme ? "error.invoice.no_relation" : "error.invoice.kind_disabled");
  }

  // The last case left no row in "default", so quotes are on there and orders alone are switched
  // off.
  sql("INSERT INTO settings (company_id, key, value) VALUES ('default', 'enable_orders', 'false')");
  EXPECT_EQ(call("GET", "/api/v1/doc-kinds").json, json({{"orders", false}, {"quotes", true}}));
  const auto order = call("POST", "/api/v1/invoices", document_body("order"));
  EXPECT_EQ(order.json, json({{"error_key", "error.invoice.kind_disabled"}}));
  // Invoices and credit notes know no switch; an edit may turn a draft into a disabled kind.
  const std::string id = create(document_body("credit_note"));
  // Orders are still disabled at this point: the switch is checked on create and convert, not on
  // an edit.
  EXPECT_EQ(call("PUT", "/api/v1/invoices/" + id, document_body("order")).status, 200);
  EXPECT_EQ(rows("SELECT kind FROM invoices WHERE id = '" + id + "'"), "order");
}

}  // namespace
}  // namespace kestrune::api::testing::documents
