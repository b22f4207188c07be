// Invoices made and finalized over HTTP download as UBL that the receivers' validators accept
// (UBL 2.1 schema in xmllint, SI-UBL 2.0 with EN 16931 in Saxon), with the totals the document
// has.
#include <pugixml.hpp>

#include "api/lifecycle_fixture.hpp"
#include "core/decimal.hpp"
#include "support/validators.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Lets the totals be compared as numbers, so a difference in trailing zeros does not matter. Text
// that does not parse becomes a default-constructed Decimal instead of ending the test.
core::Decimal dec(const std::string& text) { return core::Decimal::parse(text).value_or(core::Decimal()); }

class UblValidation : public LifecycleTest {
 protected:
  // Creates a customer and returns its id for use in invoice bodies. The status is checked with
  // EXPECT because gtest's ASSERT macros need a function that returns void; a reply without an id
  // yields an empty string.
  std::string relation(const json& body) const {
    const auto reply = call("POST", "/api/v1/relations", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("id", "");
  }
};

TEST_F(UblValidation, InvoicesMadeOverHttpPassTheReceiversValidators) {
  KESTRUNE_SKIP_WITHOUT_VALIDATORS();
  // The seller's details. Postcode and city share one field here, while the relations below carry
  // them apart.
  const json company = {{"company_vat", "NL001234567B01"},      {"company_kvk", "12345678"},
                        {"company_address", "Keizersgracht 1"}, {"company_postcode_city", "1015CJ  Amsterdam"},
                        {"company_email", "info@example.nl"},   {"company_iban", "NL91ABNA0417164300"}};
  ASSERT_EQ(call("PUT", "/api/v1/branding", company).status, 200);
  // Used by the no_due_date case, whose payment note must mention 14 days.
  server.set_setting("default", "payment_term_days", "14");
  EXPECT_EQ(call("GET", "/api/v1/branding").json.value("company_kvk", ""), "12345678");

  const json address = {{"street", "Stationsplein 2"}, {"postal_code", "3511 ED"}, {"city", "Utrecht"}};
  json dutch = {{"name", "Bouwbedrijf B.V."}, {"tax_ident", "NL987654321B01"}, {"commerce_nr", "87654321"}};
  dutch.update(address);
  // The French language setting decides the wording of the payment note checked in the no_due_date
  // case.
  json belgian = {{"name", "Société SA"}, {"country", "BE"}, {"tax_ident", "BE0123456789"}, {"lang", "fr"}};
  belgian.update(address);
  // A buyer without a VAT number, used for the one_stop_shop case.
  json german = {{"name", "Hans Muster"}, {"country", "DE"}, {"lang", "de"}};
  german.update(address);
  const std::string nl = relation(dutch);
  const std::string be = relation(belgian);
  const std::string de = relation(german);
  // Country and VAT number as people type them.
  json typed = {{"name", "Garage de Vries"},
                {"country", " nl "},
                {"tax_ident", "nl 987.654.321 b01"},
                {"commerce_nr", "87654321"}};
  // Without blanks, dots and lower case, "nl 987.654.321 b01" is the same NL987654321B01 that the
  // first relation has.
  typed.update(address);
  const std::string nl_typed = relation(typed);

  // Builds an invoice body with fixed dates. Keys in extra replace those already set, so
  // {"due_date", nullptr} turns 2025-03-31 into null, while new keys such as "currency" are added.
  const auto invoice = [&](const std::string& relation_id, const json& lines, const json& extra = json::object()) {
    json body = {{"kind", "invoice"},
                 {"relation_id", relation_id},
                 {"issue_date", "2025-03-01"},
                 {"due_date", "2025-03-31"},
                 {"lines", lines}};
    body.update(extra);
    return body;
  };
  // Each case stresses another part of the totals. In discounts, 3 x 19.99 is 59.97 and 15% off
  // leaves 50.9745, so rounding matters before the 12.5% on the whole invoice. negative_line has
  // its minus in the quantity (4 x 125 - 50 = 450), trade_in_line in the price (18500 - 2500 =
  // 16000). The typed case leaves the reduced rate with a negative sum of -12.50 beside 126 at the
  // standard rate.
  const std::vector<std::pair<std::string, json>> cases = {
      {"standard_and_reduced",
       invoice(nl, json::array({item_line(1, "2", "42.50"), item_line(2, "3", "9.99", "reduced")}),
               {{"reference", "PO-2026-118"}})},
      {"prices_include_vat",
       invoice(nl, json::array({item_line(1, "1", "43.55", "reduced"), item_line(2, "3", "33.33")}),
               {{"prices_include_vat", true}})},
      {"discounts",
       invoice(nl,
               json::array({item_line(1, "3", "19.99", "standard", {{"discount_pct", "15"}}), item_line(2, "1", "80")}),
               {{"discount_pct", "12.5"}})},
      {"negative_line", invoice(nl, json::array({item_line(1, "4", "125"), item_line(2, "-1", "50")}))},
      {"trade_in_line", invoice(nl, json::array({item_line(1, "1", "18500"), item_line(2, "1", "-2500.00")}))},
      {"typed_country_and_vat_number",
       invoice(nl_typed, json::array({item_line(1, "3", "42"), item_line(2, "1", "-12.50", "reduced")}))},
      {"no_due_date", invoice(be, json::array({item_line(1, "1", "100", "exempt"), item_line(2, "1", "20", "zero")}),
                              {{"due_date", nullptr}})},
      {"reverse_charge", invoice(be, json::array({item_line(1, "8", "95", "reverse")}))},
      {"one_stop_shop", invoice(de, json::array({item_line(1, "2", "50"), item_line(2, "1", "10", "reduced")}),
                                {{"oss_country", "DE"}, {"prices_include_vat", true}})},
      {"other_currency", invoice(nl, json::array({item_line(1, "5", "19.95")}), {{"currency", "USD"}})},
  };
  // Collects the documents under their case names, so both validators are run after the loop on
  // the whole set instead of once per invoice.
  kestrune::testing::ValidationBatch batch;
  for (const auto& [name, body] : cases) {
    std::string id;
    numbered(body, &id);
    const auto ubl = call("GET", "/api/v1/invoices/" + id + "/ubl");
    ASSERT_EQ(ubl.status, 200) << name << ": " << ubl.body;
    batch.add(name, ubl.body);

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(ubl.body.c_str())) << name;
    // pugixml does not resolve namespaces: "cac:" and "cbc:" are matched as plain text, so the
    // document must use exactly these prefixes and an unprefixed root.
    const pugi::xml_node root = xml.child("Invoice");
    const json totals = stored(id)["totals"];
    // child() takes the first cac:TaxTotal, so the invoice's own VAT total has to come before any
    // other one.
    EXPECT_EQ(dec(root.child("cac:TaxTotal").child_value("cbc:TaxAmount")), dec(totals["vat"])) << name;
    EXPECT_EQ(dec(root.child("cac:LegalMonetaryTotal").child_value("cbc:TaxExclusiveAmount")), dec(totals["net"]))
        << name;
    EXPECT_EQ(dec(root.child("cac:LegalMonetaryTotal").child_value("cbc:PayableAmount")), dec(totals["gross"])) << name;
    if (name == "no_due_date") {
      EXPECT_NE(ubl.body.find("<cac:PaymentTerms>\n    <cbc:Note>Paiement sous 14 jours à compter de la date de "
                              "facture.</cbc:Note>\n  </cac:PaymentTerms>"),
                std::string::npos)
          << ubl.body;
    }
  }
  // Comparing with an empty map makes gtest print the findings on failure. The extra parentheses
  // keep the comma in the template arguments from splitting the macro's arguments.
  EXPECT_EQ(batch.schema_errors("ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(batch.schematron_findings(), (std::map<std::string, std::vector<std::string>>{}));

  // There is no credit-note UBL: a credit note with a negative line is still refused.
  json credit = invoice(nl_typed, json::array({item_line(1, "1", "-125")}));
  // The helper wrote "invoice" here; the kind is replaced afterwards.
  credit["kind"] = "credit_note";
  std::string credit_id;
  numbered(credit, &credit_id);
  // Making the credit note goes through the same helper as the invoices; the refusal is expected
  // from the download.
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + credit_id + "/ubl").json,
            (json{{"error_key", "error.invoice.ubl_only_invoice"}}));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
