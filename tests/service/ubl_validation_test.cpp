// Every kind of finalized invoice gives UBL that the receivers' own validators accept: the
// UBL 2.1 schema in xmllint and the SI-UBL 2.0 rules (with EN 16931) without a fatal finding
// or a UBL-CR warning.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/relations.hpp"
#include "service/ubl.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/validators.hpp"

namespace kestrune::service {
namespace {

using domain::Invoice;
using domain::InvoiceLine;
using domain::VatTreatment;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

// Quantity and price stay decimal text, so "9.99" is handed on digit for digit, without a detour
// through floating point.
InvoiceLine item(std::int64_t nr, const char* quantity, const char* price, VatTreatment vat = VatTreatment::standard,
                 std::optional<std::string> discount = std::nullopt) {
  InvoiceLine line;
  line.line_nr = nr;
  line.description = "Regel " + std::to_string(nr);
  line.quantity = quantity;
  line.unit_price = price;
  line.vat = vat;
  line.discount_pct = std::move(discount);
  return line;
}

// The address is the same whatever the country, so these relations differ only in id, name,
// country and identifiers. A VAT or KvK number that is not given stays nullopt instead of becoming
// empty text.
domain::Relation relation(const char* id, const char* name, const char* country, std::optional<std::string> vat,
                          std::optional<std::string> kvk = std::nullopt) {
  domain::Relation r;
  r.company_id = "acme";
  r.id = id;
  r.name = name;
  r.country = country;
  r.tax_ident = std::move(vat);
  r.commerce_nr = std::move(kvk);
  r.street = "Stationsplein 2";
  r.postal_code = "3511 ED";
  r.city = "Utrecht";
  return r;
}

// The rows below fill these fields by position and stop at the last one they change. A new field
// therefore belongs at the end, with a default: put in the middle, it would shift the values of
// the longer rows.
struct Case {
  const char* name;
  std::vector<InvoiceLine> lines;
  const char* relation = "000001";
  bool prices_include_vat = false;
  std::optional<std::string> discount_pct = std::nullopt;
  bool due_date = true;
  std::optional<std::string> oss_country = std::nullopt;
  const char* currency = "EUR";
};

TEST(UblValidation, EveryKindOfInvoicePassesTheReceiversValidators) {
  MigratedDb db{MigratedDb::Where::File};
  // These settings are stored for "acme" alone. The control further down relies on company "other"
  // having none of them.
  storage::set_setting(db.tx(), "acme", "company_vat", "NL001234567B01");
  storage::set_setting(db.tx(), "acme", "company_kvk", "12345678");
  storage::set_setting(db.tx(), "acme", "company_address", "Keizersgracht 1");
  storage::set_setting(db.tx(), "acme", "company_postcode_city", "1015 CJ Amsterdam");
  storage::set_setting(db.tx(), "acme", "company_email", "info@example.nl");
  storage::set_setting(db.tx(), "acme", "company_iban", "NL91ABNA0417164300");
  // The three buyers differ in what they can be identified by: a Dutch one with VAT and KvK
  // number, a Belgian one with only a VAT number for the reverse charge case, and a German one
  // with neither for the one-stop-shop case.
  relations::create(db.pool(), relation("000001", "Bouwbedrijf B.V.", "NL", "NL987654321B01", "87654321"));
  relations::create(db.pool(), relation("000002", "Société SA", "BE", "BE0123456789"));
  relations::create(db.pool(), relation("000003", "Hans Muster", "DE", std::nullopt));

  // Several amounts are chosen so that they do not come out in whole cents. In
  // line_and_document_discount, 3 x 19.99 is 59.97, and 15% off that is 8.9955, which leaves
  // 50.9745 before the 10% on the document.
  const Case cases[] = {
      {"standard_and_reduced", {item(1, "2", "42.50"), item(2, "3", "9.99", VatTreatment::reduced)}},
      {"prices_include_vat",
       {item(1, "1", "43.55", VatTreatment::reduced), item(2, "3", "33.33"), item(3, "7", "0.99")},
       "000001",
       true},
      {"line_and_document_discount",
       {item(1, "3", "19.99", VatTreatment::standard, "15"), item(2, "2", "33.33", VatTreatment::reduced)},
       "000001",
       false,
       "10"},
      {"negative_line", {item(1, "4", "125"), item(2, "-1", "50")}},
      {"no_due_date", {item(1, "1", "100")}, "000001", false, std::nullopt, false},
      {"zero_and_exempt", {item(1, "1", "250", VatTreatment::exempt), item(2, "2", "12.5", VatTreatment::zero)}},
      {"reverse_charge", {item(1, "8", "95", VatTreatment::reverse)}, "000002"},
      {"one_stop_shop",
       {item(1, "2", "50"), item(2, "1", "10", VatTreatment::reduced)},
       "000003",
       true,
       std::nullopt,
       true,
       "DE"},
      {"other_currency", {item(1, "5", "19.95")}, "000001", false, std::nullopt, true, std::nullopt, "USD"},
  };
  // The batch gathers the documents first and validates them together. The name given to add is
  // the key under which a document's errors come back, so names have to be unique.
  testing::ValidationBatch batch;
  for (const Case& c : cases) {
    Invoice document = sample_invoice("acme", c.name);
    document.number = std::string("2025-") + c.name;
    document.relation_id = c.relation;
    document.lines = c.lines;
    document.prices_include_vat = c.prices_include_vat;
    document.discount_pct = c.discount_pct;
    // A case without a due date keeps whatever sample_invoice put there. The sum goes through
    // sys_days because a calendar date takes no days directly.
    if (c.due_date) document.due_date = std::chrono::sys_days(document.issue_date) + std::chrono::days(30);
    document.oss_country = c.oss_country;
    document.currency = c.currency;
    if (std::string_view(c.name) == "standard_and_reduced") document.reference = "PO-2026-118";
    batch.add(c.name, build_ubl_invoice(db.pool(), "acme", document));
  }
  // Controls that the validators do refuse: a company without KvK number (BR-NL-1), and a
  // price of more digits than libxml2 takes.
  Invoice control = sample_invoice("acme", "control");
  control.number = "2025-control";
  control.due_date = std::chrono::sys_days(control.issue_date) + std::chrono::days(30);
  // The company argument is "other", not the "acme" of the sample, so the seller's details are
  // looked up where no settings were stored.
  std::string text = build_ubl_invoice(db.pool(), "other", control);
  const std::string price = "<cbc:PriceAmount currencyID=\"EUR\">";
  // The search starts just past the opening tag and stops at the next '<', the start of the
  // closing tag. The digits thus land at the end of the amount, which remains a number, only too
  // long.
  text.insert(text.find('<', text.find(price) + price.size()), "00000000000000000000000001");
  batch.add("control", text);

  auto schema = batch.schema_errors("ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd");
  // If the control gave no error, operator[] makes an empty entry and this expectation fails.
  // Erasing the entry afterwards leaves only the real cases, for which the map must be empty.
  EXPECT_NE(schema["control"].find("PriceAmount"), std::string::npos) << schema["control"];
  schema.erase("control");
  EXPECT_EQ(schema, (std::map<std::string, std::string>{}));
  auto findings = batch.schematron_findings();
  // Other rules may be broken by the control too, so one match is enough. The space after
  // "BR-NL-1" in the prefix keeps a rule such as BR-NL-10 from counting.
  EXPECT_TRUE(std::any_of(findings["control"].begin(), findings["control"].end(),
                          [](const std::string& f) { return f.starts_with("BR-NL-1 fatal"); }));
  findings.erase("control");
  EXPECT_EQ(findings, (std::map<std::string, std::vector<std::string>>{}));
}

}  // namespace
}  // namespace kestrune::service
