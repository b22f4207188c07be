// SEPA direct-debit batches over HTTP: which documents become transactions, the refusals in
// their order, and the download itself.
#include <pugixml.hpp>

#include <regex>
#include <string>

#include "api/lifecycle_fixture.hpp"
#include "support/validators.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Puts creditor and debtor data in place, then creates documents and posts their ids as a batch.
// The data is changed with direct SQL, so values can be stored that the batch code has to judge
// for itself.
class SepaTest : public LifecycleTest {
 protected:
  SepaTest() { restore_defaults(); }
  void restore_defaults() const {
    // The values are stored untidy on purpose: lower case, with spaces inside and around. The
    // tests expect `NL00BANK0123456789` in the XML, so a batch passes only when they are
    // normalised.
    server.set_setting("default", "company_iban", " nl00 bank 0123 4567 89 ");
    server.set_setting("default", "sepa_creditor_id", " NL00ZZZ123456780000 ");
    sql("UPDATE relations SET iban = 'nl11 bank 0000 0000 01', sepa_mandate_ref = ' M-1 ', "
        "sepa_mandate_date = '2024-01-01' WHERE id = '000001'");
    // Ties every invoice to relation 000001 again, also one a test had pointed at a relation that
    // does not exist.
    sql("UPDATE invoices SET relation_id = '000001'");
  }
  Reply batch(const json& ids, const std::string& query = "", const json& extra = json::object()) const {
    json body = {{"invoice_ids", ids}};
    // `extra` is merged last, so it can add fields such as `collection_date` or replace the ids.
    body.update(extra);
    return call("POST", "/api/v1/sepa/direct-debit" + query, body);
  }
  // A numbered document of one line at the zero rate (gross = price); `paid` recorded on it.
  std::string document_of(const std::string& price, const std::string& paid = "", const std::string& kind = "invoice",
                          const std::string& relation = "000001") const {
    json body = document_body(kind);
    body["relation_id"] = relation;
    // Quantity 1 at the zero rate keeps the gross amount equal to `price`, so an open amount is
    // simply `price` minus `paid`.
    body["lines"] = json::array({item_line(1, "1", price, "zero")});
    std::string id;
    // Gives the document its number and fills `id`; a document without that step stays a draft,
    // which a batch refuses.
    numbered(body, &id);
    if (!paid.empty()) {
      // Written straight into the table, so amounts with three decimals such as 0.005 can be
      // recorded.
      sql("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES ('default', 'p-" + id + "', '" +
          id + "', '" + paid + "', '2025-01-01')");
    }
    return id;
  }
  std::string number_of(const std::string& id) const { return stored(id)["invoice"]["number"]; }
};

TEST_F(SepaTest, OnlyInvoicesInForceWithCentsOpenAreCollectedOnce) {
  // `char(1)` puts a control character in the name that XML 1.0 does not allow. It must be
  // dropped, leaving `Bakker & Zn`.
  sql("INSERT INTO relations (company_id, id, name, iban, sepa_mandate_ref, sepa_mandate_date) VALUES "
      "('default', '000002', 'Bakker' || char(1) || ' & Zn', 'NL22BANK0000000002', 'M-2', '2024-02-02')");
  // 100.00 less 0.005 leaves 99.995, which is cut to 99.99. The next document leaves 10.495 and
  // gives 10.49. Rounding up would collect more than is owed.
  const std::string a = document_of("100.00", "0.005");
  const std::string b = document_of("10.50", "0.005", "invoice", "000002");
  const std::string paid = document_of("50.00", "50.00");
  const std::string quote = document_of("20.00", "", "quote");
  const std::string cancelled = document_of("30.00");
  sql("UPDATE invoices SET status = 'cancelled' WHERE id = '" + cancelled + "'");
  // Only 0.005 is open here. Cut to whole cents that is nothing, so the document is left out like
  // a paid one.
  const std::string tiny = document_of("1.00", "0.995");

  // `a` is named twice and may be collected once. The paid document, the quote and the cancelled
  // invoice are skipped without failing the batch.
  const auto reply = batch({a, b, a, paid, quote, cancelled, tiny});
  ASSERT_EQ(reply.status, 200) << reply.body;
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_string(reply.body.c_str())) << reply.body;
  const auto group = xml.child("Document").child("CstmrDrctDbtInitn").child("GrpHdr");
  const auto info = xml.child("Document").child("CstmrDrctDbtInitn").child("PmtInf");
  std::string written;
  // Joins number, amount and debtor of each transaction into one text, so a single comparison also
  // checks their order and that there are no others.
  for (const auto tx : info.children("DrctDbtTxInf")) {
    written += std::string(tx.child("PmtId").child_value("EndToEndId")) + "=" + tx.child_value("InstdAmt") + " " +
               tx.child("Dbtr").child_value("Nm") + "|";
  }
  EXPECT_EQ(written, number_of(a) + "=99.99 Klant|" + number_of(b) + "=10.49 Bakker & Zn|");
  // The sum of what is written, not the cut of the exact sum (110.49).
  for (const auto node : {group, info}) {
    // The count and the sum appear in the group header as well as in the payment block, and both
    // must agree with the transactions: 99.99 + 10.49 = 110.48.
    EXPECT_EQ(std::string(node.child_value("NbOfTxs")), "2");
    EXPECT_EQ(std::string(node.child_value("CtrlSum")), "110.48");
  }
  EXPECT_EQ(std::string(info.child("CdtrAcct").child("Id").child_value("IBAN")), "NL00BANK0123456789");
  EXPECT_NE(reply.body.find("<Id>NL00ZZZ123456780000</Id>"), std::string::npos);
  EXPECT_NE(reply.body.find("<MndtId>M-1</MndtId>"), std::string::npos);
  EXPECT_NE(reply.body.find("<IBAN>NL11BANK0000000001</IBAN>"), std::string::npos);
  // The request named no collection date, so the day itself is used.
  EXPECT_EQ(std::string(info.child_value("ReqdColltnDt")), today_text());
}

TEST_F(SepaTest, TheDownload) {
  // 121.00 with 21.00 paid leaves 100.00 to collect, the sum looked for below.
  const std::string id = document_of("121.00", "21.00");
  const auto r = call("POST", "/api/v1/sepa/direct-debit",
                      json({{"invoice_ids", {id}}, {"collection_date", "2025-03-10"}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/xml; charset=utf-8");
  std::smatch m;
  const std::string disposition = r.header("Content-Disposition");
  // The file name carries the message id, `KS-` and fourteen digits. It is captured here to show
  // that the XML uses the same id for the message and for the payment block.
  ASSERT_TRUE(std::regex_match(disposition, m, std::regex(R"(attachment; filename="sepa-incasso-(KS-\d{14})\.xml")")))
      << disposition;
  const std::string message_id = m[1];
  EXPECT_NE(r.body.find("<MsgId>" + message_id + "</MsgId>"), std::string::npos);
  EXPECT_NE(r.body.find("<PmtInfId>" + message_id + "</PmtInfId>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.body, std::regex(R"(<CreDtTm>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d</CreDtTm>)")));
  EXPECT_NE(r.body.find("<CtrlSum>100.00</CtrlSum>"), std::string::npos);
  EXPECT_NE(r.body.find("<ReqdColltnDt>2025-03-10</ReqdColltnDt>"), std::string::npos);
  // An XML declaration is only valid at the very start of the document, so nothing may come before
  // it.
  EXPECT_EQ(r.body.rfind("<?xml", 0), 0u);

  // A date written day first is not read: today.
  const auto day_first = batch({id}, "", {{"collection_date", "10-03-2025"}});
  EXPECT_NE(day_first.body.find("<ReqdColltnDt>" + today_text() + "</ReqdColltnDt>"), std::string::npos);
}

TEST_F(SepaTest, RefusalsInTheirOrder) {
  const std::string open = document_of("100.00");
  const std::string paid = document_of("10.00", "10.00");
  // Created but not numbered, so it is still a draft.
  const std::string draft = create(document_body());
  // `setup` is SQL run before the batch, empty for none. `key` is the error expected for the whole
  // request, since one refused document refuses the batch.
  const struct {
    const char* name;
    std::string setup;
    json ids;
    int status;
    const char* key;
  } cases[] = {
      {"no_ids_before_settings", "UPDATE settings SET value = '' WHERE key = 'company_iban'", json::array(), 400,
       "error.sepa.no_invoices"},
      {"creditor_iban_blank",
       "UPDATE settings SET value = '   ' WHERE key = 'company_iban'",
       {open},
       400,
       "error.sepa.no_creditor_iban"},
      {"creditor_id_blank",
       "UPDATE settings SET value = '  ' WHERE key = 'sepa_creditor_id'",
       {open},
       400,
       "error.sepa.no_creditor_id"},
      {"unknown", "", {open, "nope"}, 404, "error.not_found"},
      {"draft_after_accepted", "", {open, draft}, 400, "error.sepa.not_finalized"},
      {"creditor_iban_without_country",
       "UPDATE settings SET value = '00 bank 0123 4567 89' WHERE key = 'company_iban'",
       {open},
       400,
       "error.sepa.no_creditor_iban"},
      {"creditor_id_36",
       "UPDATE settings SET value = '" + std::string(36, 'Z') + "' WHERE key = 'sepa_creditor_id'",
       {open},
       400,
       "error.sepa.no_creditor_id"},
      {"no_mandate_date", "UPDATE relations SET sepa_mandate_date = ' '", {open}, 400, "error.sepa.debtor_incomplete"},
      {"debtor_iban_without_country",
       "UPDATE relations SET iban = '11 bank 0000 0000 01'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"debtor_iban_with_other_signs",
       "UPDATE relations SET iban = 'NL11.BANK.0000.0000.01'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"debtor_without_name", "UPDATE relations SET name = ''", {open}, 400, "error.sepa.debtor_incomplete"},
      // What the pain.008 schema or the SEPA character set refuses would fail the whole batch.
      {"mandate_ref_36",
       "UPDATE relations SET sepa_mandate_ref = '" + std::string(36, 'M') + "'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"mandate_ref_outside_sepa_set",
       "UPDATE relations SET sepa_mandate_ref = 'M_1'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"mandate_ref_accent",
       "UPDATE relations SET sepa_mandate_ref = 'Mé-1'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"mandate_date_day_first",
       "UPDATE relations SET sepa_mandate_date = '15-01-2025'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"mandate_date_impossible",
       "UPDATE relations SET sepa_mandate_date = '2025-02-30'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      {"relation_gone",
       "UPDATE invoices SET relation_id = 'gone' WHERE id = '" + open + "'",
       {open},
       400,
       "error.sepa.debtor_incomplete"},
      // Nothing open is tested before the debtor: an incomplete one does not matter then.
      {"nothing_open", "UPDATE relations SET iban = NULL", {paid, paid}, 400, "error.sepa.nothing_open"},
  };
  // The rows also fix which check comes first. An empty list is reported although the IBAN is
  // blank too, and a fully paid document gives `nothing_open` although the debtor has no IBAN.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the setup, which would otherwise be overwritten by the defaults.
    restore_defaults();
    if (!c.setup.empty()) sql(c.setup);
    const auto reply = batch(c.ids);
    EXPECT_EQ(reply.status, c.status);
    // Compares the whole body, so a refusal may carry nothing but its key.
    EXPECT_EQ(reply.json, json({{"error_key", c.key}}));
  }
}

TEST_F(SepaTest, BatchesPassTheSchema) {
  KESTRUNE_SKIP_WITHOUT_VALIDATORS();
  // The longest mandate reference the schema takes, with every special character of the set.
  sql("INSERT INTO relations (company_id, id, name, iban, sepa_mandate_ref, sepa_mandate_date) VALUES "
      "('default', '000002', 'Bakker & Zn', 'NL22BANK0000000002', ' M/-?:().,'' +" +
      std::string(23, '7') + " ', '2024-02-29')");
  // One batch with a single debtor and one with two are both validated, the second with a
  // collection date of its own.
  const std::string a = document_of("100.00");
  const std::string b = document_of("10.50", "", "invoice", "000002");
  // Collects the files under a name, so they can be checked against the schema together at the
  // end.
  kestrune::testing::ValidationBatch files;
  const auto one = batch({a});
  ASSERT_EQ(one.status, 200) << one.body;
  files.add("one", one.body);
  const auto two = batch({a, b}, "", {{"collection_date", "2025-03-10"}});
  ASSERT_EQ(two.status, 200) << two.body;
  files.add("two", two.body);
  // The twelve characters up to and including the plus sign and 23 sevens make 35, one less than
  // the 36 refused above. The surrounding spaces are trimmed first, and the doubled quote in the
  // SQL is a single one in the value.
  EXPECT_NE(two.body.find("<MndtId>M/-?:().,' +" + std::string(23, '7') + "</MndtId>"), std::string::npos);
  // The result maps a file to its errors, so an empty map means that both files passed.
  EXPECT_EQ(files.schema_errors("sepa/pain.008.001.02.xsd"), (std::map<std::string, std::string>{}));
}

// What the schema or the banks' rules would refuse is made to fit where that loses nothing a
// bank reads: long names cut to 70 characters, IBANs written with hyphens compacted, and a
// company without a name named by the setting.
TEST_F(SepaTest, NormalisedValuesPassTheSchema) {
  KESTRUNE_SKIP_WITHOUT_VALIDATORS();
  const std::string company(90, 'C');
  // Two letters take two bytes each in UTF-8, so cutting by bytes would give another length than
  // cutting by characters.
  const std::string debtor = "Stichting \xC3\x89\xC3\xA9n & Zo " + std::string(140, 'x');
  sql("UPDATE companies SET name = '" + company + "' WHERE id = 'default'");
  sql("UPDATE relations SET name = '" + debtor + "', iban = 'nl11-bank-0000-0000-01' WHERE id = '000001'");
  server.set_setting("default", "company_iban", "NL00-BANK-0123-4567-89");
  const std::string id = document_of("100.00");
  kestrune::testing::ValidationBatch files;
  const auto cut = batch({id});
  ASSERT_EQ(cut.status, 200) << cut.body;
  files.add("cut", cut.body);
  // The company name is used for the initiating party and for the creditor, and both have to be
  // cut.
  EXPECT_NE(cut.body.find("<InitgPty><Nm>" + std::string(70, 'C') + "</Nm></InitgPty>"), std::string::npos);
  EXPECT_NE(cut.body.find("<Cdtr><Nm>" + std::string(70, 'C') + "</Nm></Cdtr>"), std::string::npos);
  // 70 characters, counted before "&" is escaped and with the accented letters as one each.
  EXPECT_NE(cut.body.find("<Dbtr><Nm>Stichting \xC3\x89\xC3\xA9n &amp; Zo " + std::string(51, 'x') + "</Nm></Dbtr>"),
            std::string::npos);
  // The fixture's spaces and these hyphens lead to the same compact IBAN.
  EXPECT_NE(cut.body.find("<IBAN>NL00BANK0123456789</IBAN>"), std::string::npos);
  EXPECT_NE(cut.body.find("<IBAN>NL11BANK0000000001</IBAN>"), std::string::npos);

  // Without a company row the name comes from the `company_name` setting. While that is absent or
  // blank the batch is refused; ` Bakker BV ` is trimmed and used.
  sql("DELETE FROM companies WHERE id = 'default'");
  EXPECT_EQ(batch({id}).json, json({{"error_key", "error.sepa.no_creditor_name"}}));
  server.set_setting("default", "company_name", "   ");
  EXPECT_EQ(batch({id}).json, json({{"error_key", "error.sepa.no_creditor_name"}}));
  server.set_setting("default", "company_name", " Bakker BV ");
  const auto named = batch({id});
  ASSERT_EQ(named.status, 200) << named.body;
  files.add("named", named.body);
  EXPECT_NE(named.body.find("<Cdtr><Nm>Bakker BV</Nm></Cdtr>"), std::string::npos);
  EXPECT_EQ(files.schema_errors("sepa/pain.008.001.02.xsd"), (std::map<std::string, std::string>{}));
}

TEST_F(SepaTest, AQueryCompanyWinsOverTheBodyEvenWhenBlank) {
  const std::string id = document_of("100.00");
  // acme has the default's settings but not the document.
  EXPECT_EQ(batch({id}, "?company_id=acme", {{"company_id", "default"}}).status, 404);
  // An empty `company_id` in the query still counts as given: it means the default company, and
  // the `acme` in the body is not consulted.
  EXPECT_EQ(batch({id}, "?company_id=", {{"company_id", "acme"}}).status, 200);
  // Without the query field the body decides, and acme does not own this document.
  EXPECT_EQ(batch({id}, "", {{"company_id", "acme"}}).status, 404);
}

}  // namespace
}  // namespace kestrune::api::testing::documents
