/*
 * Downloads documents as UBL, PDF and vrel files and checks the headers, the file names and the
 * content. Documents are created and finalized through the routes, then fetched, so draft and
 * numbered output can be compared. InvoiceFiles adds a fake engine whose request count tells
 * whether the built-in renderer or the engine did the work. The last test extracts the text of the
 * built-in PDF and looks for phrases that must or must not appear per kind, language and payment
 * state.
 */
#include "api/invoices_fixture.hpp"
#include "storage/company_assets.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/pdf_text.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Adds nothing to its base: these tests run without an engine.
class InvoiceOutputs : public DocumentsTest {};

// The inner braces around item_line make a JSON array of one line. nlohmann::json reads a braced
// list as an object only when its elements are pairs that start with a string.
json draft_body(const std::string& kind = "invoice") {
  return {
      {"kind", kind}, {"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", {item_line(1, "2", "10")}}};
}

// A draft has no number, so the file name says "concept" and the XML carries CONCEPT as its ID.
// After finalizing, the number takes that place in the name.
TEST_F(InvoiceOutputs, UblDownloadIsAnAttachmentNamedAfterTheNumber) {
  const std::string id = create(draft_body());
  auto r = call("GET", "/api/v1/invoices/" + id + "/ubl");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/xml");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"factuur-concept.xml\"");
  EXPECT_NE(r.body.find("<cbc:ID>CONCEPT</cbc:ID>"), std::string::npos);

  ASSERT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
  r = call("GET", "/api/v1/invoices/" + id + "/ubl");
  // Read into a std::string so that it can be joined to the expected name; a number that was still
  // null would throw here.
  const std::string number = call("GET", "/api/v1/invoices/" + id).json["invoice"]["number"];
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"factuur-" + number + ".xml\"");
}

// UBL is refused for a quote, with a key of its own rather than a 404.
TEST_F(InvoiceOutputs, UblAndPeppolRefusals) {
  const std::string quote = create(draft_body("quote"));
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + quote + "/ubl").json,
            (json{{"error_key", "error.invoice.ubl_only_invoice"}}));
  EXPECT_EQ(call("GET", "/api/v1/invoices/nope/ubl").status, 404);
  // The id does not exist either, yet the answer is about the configuration: that is judged before
  // the document is looked up.
  EXPECT_EQ(call("POST", "/api/v1/invoices/nope/peppol").json, (json{{"error_key", "error.peppol.not_configured"}}));
}

// The base class is built first and engine next, so both exist when the constructor body stores
// the engine's url. No pdf_renderer is set here, which leaves the built-in renderer in charge
// until a test changes it.
class InvoiceFiles : public DocumentsTest {
 protected:
  InvoiceFiles() { server.set_setting("default", "vrel_url", engine.url("/vrel/")); }
  httplib::Result get(const std::string& target) const { return server.client().Get(target); }

  // The answer depends on the path, so a test can tell from the body whether the engine was asked
  // to fill or to render.
  test::FakeHttp engine{[](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path == "/vrel/fill" ? "VREL-DOC" : "%PDF-1.7 engine", "application/octet-stream");
  }};
};

TEST_F(InvoiceFiles, PdfIsShownInlineAndNamedAfterTheNumberForEveryKind) {
  const std::string draft = create(draft_body());
  auto r = get("/api/v1/invoices/" + draft + "/pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "inline; filename=\"factuur-concept.pdf\"");
  EXPECT_TRUE(r->body.starts_with("%PDF-"));
  // The engine's url is set, but a url alone does not select the engine.
  EXPECT_EQ(engine.request_count(), 0u);

  const std::string quote = create(draft_body("quote"));
  ASSERT_EQ(call("POST", "/api/v1/invoices/" + quote + "/finalize").status, 200);
  const std::string number = call("GET", "/api/v1/invoices/" + quote).json["invoice"]["number"];
  r = get("/api/v1/invoices/" + quote + "/pdf");
  // The prefix stays "factuur-" for a quote too; only the number differs by kind.
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "inline; filename=\"factuur-" + number + ".pdf\"");
}

// Only the exact word "vrel" selects the engine. Other case, a leading blank or an empty value
// gives the built-in PDF.
TEST_F(InvoiceFiles, RendererChoiceIsExact) {
  const std::string id = create(draft_body());
  for (const char* word : {"VREL", " vrel", ""}) {
    server.set_setting("default", "pdf_renderer", word);
    EXPECT_TRUE(get("/api/v1/invoices/" + id + "/pdf")->body.starts_with("%PDF-1.")) << word;
  }
  // This count is the real proof for the loop above, because the engine's own answer also starts
  // with "%PDF-1.".
  EXPECT_EQ(engine.request_count(), 0u);
  server.set_setting("default", "pdf_renderer", "vrel");
  EXPECT_EQ(get("/api/v1/invoices/" + id + "/pdf")->body, "%PDF-1.7 engine");
  ASSERT_EQ(engine.request_count(), 1u);
  EXPECT_EQ(engine.requests()[0].path, "/vrel/render");
  // The engine gets the target format, the data and the template in one JSON body. A draft's
  // number is sent as CONCEPT, as in the UBL file.
  const auto body = json::parse(engine.requests()[0].body);
  EXPECT_EQ(body["to"], "pdf-ua");
  EXPECT_EQ(body["data"]["factuurnummer"], "CONCEPT");
  EXPECT_EQ(body["template"]["meta"]["title"], "Factuur");

  // An engine that is down is the answer: no built-in PDF stands in.
  server.set_setting("default", "vrel_url", "http://127.0.0.1:1");
  // The changed url applies to the very next request, so the setting is not held from an earlier
  // one.
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + id + "/pdf").json, (json{{"error_key", "error.vrel.unreachable"}}));
}

// No renderer is chosen in this test, and still the engine is called: this download depends on it
// whatever makes the PDFs.
TEST_F(InvoiceFiles, VrelDownloadFillsWhateverTheRenderer) {
  const std::string id = create(draft_body());
  // A template with a byte-order mark is not strict JSON: the standard one is sent.
  server.write([&](storage::Tx& tx) {
    return storage::put_company_asset(tx, "default", "invoice_template", "application/json", "\xEF\xBB\xBF{\"own\":1}");
  });
  auto r = get("/api/v1/invoices/" + id + "/vrel");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/vrel");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"factuur-concept.vrel\"");
  EXPECT_EQ(r->body, "VREL-DOC");
  ASSERT_EQ(engine.request_count(), 1u);
  auto body = json::parse(engine.requests()[0].body);
  // A fill request names no target format; that member belongs to rendering.
  EXPECT_FALSE(body.contains("to"));
  EXPECT_EQ(body["template"]["meta"]["title"], "Factuur");

  // Replaces the company's template. It is stored as text/plain and is an array, yet it is sent as
  // it stands: being readable as JSON is what counts, not the stored type or the shape.
  server.write([&](storage::Tx& tx) {
    return storage::put_company_asset(tx, "default", "invoice_template", "text/plain", "[]");
  });
  get("/api/v1/invoices/" + id + "/vrel");
  body = json::parse(engine.requests()[1].body);
  EXPECT_EQ(body["template"], json::array());

  std::string bad = create(draft_body());
  sql("UPDATE invoice_lines SET quantity = 'twee' WHERE invoice_id = '" + bad + "'");
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + bad + "/vrel").json,
            (json{{"error_key", "error.invoice.invalid_quantity"}}));
  // Still two: the unreadable quantity is refused before the engine is asked.
  EXPECT_EQ(engine.request_count(), 2u);
}

// The built-in PDF read back as its receiver reads it: the VAT per rate when there are several
// rates, a payment sentence only where money is asked for, and on a credit note made from an
// invoice that invoice's number.
TEST_F(InvoiceOutputs, PdfTextStatesWhatEachDocumentIsAbout) {
  // The language follows the relation: this one gets English, while 000001, stored without a
  // language, gets Dutch.
  sql("INSERT INTO relations (company_id, id, name, lang) VALUES ('default', '000002', 'Client Ltd', 'en')");
  // Uses EXPECT because ASSERT returns without a value, which a lambda that returns an id cannot
  // do.
  const auto finalized = [&](const std::string& kind, const std::string& relation, const json& lines) {
    const std::string id = create({{"kind", kind},
                                   {"relation_id", relation},
                                   {"issue_date", "2025-03-01"},
                                   {"due_date", "2025-03-31"},
                                   {"lines", lines}});
    EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
    return id;
  };
  const auto number = [&](const std::string& id) -> std::string {
    return call("GET", "/api/v1/invoices/" + id).json["invoice"]["number"];
  };
  // Converts through the route and returns the id of the new document; the invoice itself stays
  // available for its number.
  const auto credit_note_of = [&](const std::string& invoice) {
    const auto reply = call("POST", "/api/v1/invoices/" + invoice + "/convert?to=credit_note");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("id", "");
  };
  // 2 x 60 at 21% gives 25.20 and 1 x 30 at 9% gives 2.70, so 150.00 becomes 177.90. With the
  // first line alone, 120.00 becomes 145.20.
  const std::string two_rates =
      finalized("invoice", "000001", json::array({item_line(1, "2", "60"), item_line(2, "1", "30", "reduced")}));
  const std::string one_rate = finalized("invoice", "000002", json::array({item_line(1, "2", "60")}));
  const std::string quote = finalized("quote", "000001", json::array({item_line(1, "2", "60")}));
  const std::string paid = finalized("invoice", "000001", json::array({item_line(1, "2", "60")}));
  // Paid before its PDF is fetched, so the text must say so and no longer ask for money.
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + paid + "/mark-paid").status, 200);

  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The credit notes are made while this table is built. With a single rate the VAT line shows no
  // percentage, hence the absent "VAT 21%". The last case lists no phrase to find, but one_rate_en
  // reads the same document and shows that its text comes through.
  const Case cases[] = {
      {"two_rates_nl",
       two_rates,
       {"Subtotaal € 150,00", "Btw 9% € 2,70", "Btw 21% € 25,20", "Totaal € 177,90",
        "Gelieve te betalen vóór 2025-03-31."},
       {}},
      {"one_rate_en", one_rate, {"VAT € 25,20", "Total € 145,20", "Please pay before 2025-03-31."}, {"VAT 21%"}},
      {"quote_nl", quote, {"Vervaldatum: 2025-03-31"}, {"Gelieve te betalen"}},
      {"paid_nl", paid, {"Vervaldatum: 2025-03-31", "Voldaan"}, {"Gelieve te betalen"}},
      {"credit_note_nl",
       credit_note_of(two_rates),
       {"Creditnota", "Bij factuur: " + number(two_rates), "Btw 9% € 2,70"},
       {"Gelieve te betalen"}},
      {"credit_note_en", credit_note_of(one_rate), {"Credit note", "For invoice: " + number(one_rate)}, {"Please pay"}},
      {"invoice_names_no_invoice", one_rate, {}, {"For invoice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("GET", "/api/v1/invoices/" + c.id + "/pdf");
    ASSERT_EQ(reply.status, 200);
    // One line per printed line, its columns one blank apart.
    std::string text;
    // Drops a blank at the start, after another blank or after a line break, so "Totaal    €
    // 177,90" becomes "Totaal € 177,90" and the phrases need not know the column widths.
    for (char ch : test::pdf_text(reply.body, server.dir(), true)) {
      if (ch != ' ' || (!text.empty() && text.back() != ' ' && text.back() != '\n')) text += ch;
    }
    for (const std::string& phrase : c.present)
      EXPECT_NE(text.find(phrase), std::string::npos) << phrase << "\n" << text;
    for (const std::string& phrase : c.absent)
      EXPECT_EQ(text.find(phrase), std::string::npos) << phrase << "\n" << text;
  }
}

}  // namespace
}  // namespace kestrune::api::testing::documents
