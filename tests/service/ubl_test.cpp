#include "service/ubl.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/api_error.hpp"
#include "domain/totals.hpp"
#include "service/relations.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {
namespace {

using core::Decimal;
using domain::Invoice;
using domain::InvoiceLine;
using domain::VatTreatment;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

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

Decimal dec(const std::string& text) { return *Decimal::parse(text); }
Decimal value(const pugi::xml_node& node) { return dec(node.child_value()); }

class Ubl : public ::testing::Test {
 protected:
  Ubl() {
    domain::Relation customer;
    customer.company_id = "acme";
    customer.id = "000001";
    customer.name = "Klant & Zn";
    customer.tax_ident = "nl 123.456.789.b01";
    customer.city = "Utrecht";
    relations::create(db.pool(), customer);
  }
  MigratedDb db{MigratedDb::Where::File};
};

// Children of the root in UBL 2.1 schema order; an invoice writes a subsequence of it.
const std::vector<std::string> kRootOrder = {"cbc:CustomizationID",
                                             "cbc:ProfileID",
                                             "cbc:ID",
                                             "cbc:IssueDate",
                                             "cbc:DueDate",
                                             "cbc:InvoiceTypeCode",
                                             "cbc:Note",
                                             "cbc:DocumentCurrencyCode",
                                             "cbc:BuyerReference",
                                             "cac:AccountingSupplierParty",
                                             "cac:AccountingCustomerParty",
                                             "cac:PaymentMeans",
                                             "cac:PaymentTerms",
                                             "cac:AllowanceCharge",
                                             "cac:TaxTotal",
                                             "cac:LegalMonetaryTotal",
                                             "cac:InvoiceLine"};
const std::vector<std::string> kTotalsOrder = {
    "cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount",    "cbc:AllowanceTotalAmount",
    "cbc:ChargeTotalAmount",   "cbc:PrepaidAmount",      "cbc:PayableRoundingAmount", "cbc:PayableAmount"};

void expect_schema_order(const pugi::xml_node& parent, const std::vector<std::string>& order) {
  std::size_t at = 0;
  for (const pugi::xml_node& child : parent.children()) {
    while (at < order.size() && order[at] != child.name()) ++at;
    EXPECT_LT(at, order.size()) << child.name() << " out of schema order";
  }
}

struct Case {
  const char* name;
  std::vector<InvoiceLine> lines;
  std::optional<std::string> discount_pct = std::nullopt;
  bool prices_include_vat = false;
  std::optional<std::string> oss_country = std::nullopt;
};

TEST_F(Ubl, TotalsAddUpForEveryKindOfInvoice) {
  const Case cases[] = {
      {"one rate", {item(1, "2", "42.50")}},
      {"mixed rates",
       {item(1, "1", "100"), item(2, "3", "9.99", VatTreatment::reduced), item(3, "1", "5", VatTreatment::zero)}},
      {"document discount", {item(1, "1", "100"), item(2, "2", "33.33", VatTreatment::reduced)}, "10"},
      {"line discount", {item(1, "3", "19.99", VatTreatment::standard, "15")}},
      {"prices including VAT",
       {item(1, "3", "33.33"), item(2, "1", "10.90", VatTreatment::reduced)},
       std::nullopt,
       true},
      {"thirds", {item(1, "3", "33.33")}},
      {"one-stop shop", {item(1, "2", "50"), item(2, "1", "10", VatTreatment::reduced)}, std::nullopt, false, "DE"},
      {"exempt", {item(1, "1", "250", VatTreatment::exempt), item(2, "1", "100")}},
      {"reverse charge with discount", {item(1, "4", "125", VatTreatment::reverse), item(2, "1", "80")}, "12.5"},
      {"full discount", {item(1, "1", "100")}, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invoice document = sample_invoice("acme", "doc");
    document.number = "2025-0001";
    document.lines = c.lines;
    document.discount_pct = c.discount_pct;
    document.prices_include_vat = c.prices_include_vat;
    document.oss_country = c.oss_country;

    pugi::xml_document xml;
    const std::string text = build_ubl_invoice(db.pool(), "acme", document);
    ASSERT_TRUE(xml.load_string(text.c_str()));
    const pugi::xml_node root = xml.child("Invoice");
    expect_schema_order(root, kRootOrder);
    const pugi::xml_node totals = root.child("cac:LegalMonetaryTotal");
    expect_schema_order(totals, kTotalsOrder);

    const domain::Totals expected = domain::document_totals(document);
    const pugi::xml_node tax_total = root.child("cac:TaxTotal");
    Decimal tax_sum;
    Decimal taxable_sum;
    for (const pugi::xml_node& sub : tax_total.children("cac:TaxSubtotal")) {
      tax_sum += value(sub.child("cbc:TaxAmount"));
      taxable_sum += value(sub.child("cbc:TaxableAmount"));
    }
    EXPECT_EQ(tax_sum, value(tax_total.child("cbc:TaxAmount")));
    EXPECT_EQ(tax_sum, expected.vat);
    const Decimal line_extension = value(totals.child("cbc:LineExtensionAmount"));
    const Decimal allowance =
        totals.child("cbc:AllowanceTotalAmount") ? value(totals.child("cbc:AllowanceTotalAmount")) : Decimal();
    const Decimal exclusive = value(totals.child("cbc:TaxExclusiveAmount"));
    EXPECT_EQ(exclusive, line_extension - allowance);
    EXPECT_EQ(exclusive, taxable_sum);
    EXPECT_EQ(exclusive, expected.net);
    EXPECT_EQ(value(totals.child("cbc:PayableAmount")), expected.gross);

    Decimal allowances;
    for (const pugi::xml_node& a : root.children("cac:AllowanceCharge")) allowances += value(a.child("cbc:Amount"));
    EXPECT_EQ(allowances, allowance);

    for (const pugi::xml_node& line : root.children("cac:InvoiceLine")) {
      const Decimal quantity = value(line.child("cbc:InvoicedQuantity"));
      const Decimal price = value(line.child("cac:Price").child("cbc:PriceAmount"));
      EXPECT_EQ(value(line.child("cbc:LineExtensionAmount")), (quantity * price).round_dp(2))
          << line.child_value("cbc:ID");
    }
  }
}

TEST_F(Ubl, NotesDraftsAndRefusals) {
  storage::set_setting(db.tx(), "acme", "kor", "true");
  Invoice draft = sample_invoice("acme", "doc");
  draft.notes = "Dank u.";
  draft.lines = {item(1, "1", "10", VatTreatment::reverse), item(2, "1", "10", VatTreatment::reverse)};
  const render::UblInvoice model = build_ubl_model(db.pool(), "acme", draft);
  EXPECT_EQ(model.id, "CONCEPT");
  EXPECT_EQ(model.note,
            "Dank u. Btw verlegd naar de afnemer. Geen btw in rekening gebracht i.v.m. de "
            "kleineondernemersregeling (KOR).");
  EXPECT_EQ(model.supplier.name, "Mijn bedrijf");  // company "acme" has no row

  Invoice quote = draft;
  quote.kind = domain::DocKind::quote;
  EXPECT_EQ(error_of([&] { build_ubl_model(db.pool(), "acme", quote); }), "Validation: error.invoice.ubl_only_invoice");
  Invoice bad = draft;
  bad.lines[0].quantity = "drie";
  EXPECT_EQ(error_of([&] { build_ubl_model(db.pool(), "acme", bad); }), "Validation: error.invoice.invalid_quantity");
}

TEST(PeppolRecipient, DutchVatNumberElseChamberOfCommerce) {
  struct Case {
    std::optional<std::string> vat;
    std::optional<std::string> kvk;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"nl 123.456.789.b01", std::nullopt, "9944:NL123456789B01"},
      {std::nullopt, "1234 5678", "0106:12345678"},
      {"...", "1234 5678", "0106:12345678"},
      {"DE123456789", "87654321", "0106:87654321"},
      {"DE123456789", std::nullopt, std::nullopt},
      {std::nullopt, "geen", std::nullopt},
  };
  for (const Case& c : cases) {
    domain::Relation relation;
    relation.tax_ident = c.vat;
    relation.commerce_nr = c.kvk;
    EXPECT_EQ(peppol_recipient(relation), c.expected) << c.vat.value_or("-") << " / " << c.kvk.value_or("-");
  }
}

}  // namespace
}  // namespace kestrune::service

namespace kestrune::service {
namespace {

const char* const kGolden = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0</cbc:CustomizationID>
  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>
  <cbc:ID>2025-0042</cbc:ID>
  <cbc:IssueDate>2025-03-01</cbc:IssueDate>
  <cbc:DueDate>2025-03-31</cbc:DueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cbc:Note>Project &lt;Zon&gt;</cbc:Note>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cbc:BuyerReference>PO-2026-118</cbc:BuyerReference>
  <cac:AccountingSupplierParty>
    <cac:Party>
      <cbc:EndpointID schemeID="EM">info@example.nl</cbc:EndpointID>
      <cac:PartyName><cbc:Name>Mijn bedrijf</cbc:Name></cac:PartyName>
      <cac:PostalAddress>
        <cbc:StreetName>Kerkstraat 1</cbc:StreetName>
        <cbc:CityName>Amsterdam</cbc:CityName>
        <cbc:PostalZone>1234 AB</cbc:PostalZone>
        <cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode></cac:Country>
      </cac:PostalAddress>
      <cac:PartyTaxScheme>
        <cbc:CompanyID>NL001234567B01</cbc:CompanyID>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:PartyTaxScheme>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Mijn bedrijf</cbc:RegistrationName>
        <cbc:CompanyID schemeID="0106">12345678</cbc:CompanyID>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty>
    <cac:Party>
      <cac:PartyName><cbc:Name>Klant &amp; Zn</cbc:Name></cac:PartyName>
      <cac:PostalAddress>
        <cbc:CityName>Utrecht</cbc:CityName>
        <cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode></cac:Country>
      </cac:PostalAddress>
      <cac:PartyTaxScheme>
        <cbc:CompanyID>nl 123.456.789.b01</cbc:CompanyID>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:PartyTaxScheme>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Klant &amp; Zn</cbc:RegistrationName>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingCustomerParty>
  <cac:PaymentMeans>
    <cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>
    <cbc:PaymentID>2025-0042</cbc:PaymentID>
    <cac:PayeeFinancialAccount>
      <cbc:ID>NL91ABNA0417164300</cbc:ID>
    </cac:PayeeFinancialAccount>
  </cac:PaymentMeans>
  <cac:AllowanceCharge>
    <cbc:ChargeIndicator>false</cbc:ChargeIndicator>
    <cbc:AllowanceChargeReason>Korting</cbc:AllowanceChargeReason>
    <cbc:Amount currencyID="EUR">20.00</cbc:Amount>
    <cac:TaxCategory>
      <cbc:ID>S</cbc:ID>
      <cbc:Percent>21.00</cbc:Percent>
      <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
    </cac:TaxCategory>
  </cac:AllowanceCharge>
  <cac:AllowanceCharge>
    <cbc:ChargeIndicator>false</cbc:ChargeIndicator>
    <cbc:AllowanceChargeReason>Korting</cbc:AllowanceChargeReason>
    <cbc:Amount currencyID="EUR">9.00</cbc:Amount>
    <cac:TaxCategory>
      <cbc:ID>S</cbc:ID>
      <cbc:Percent>9.00</cbc:Percent>
      <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
    </cac:TaxCategory>
  </cac:AllowanceCharge>
  <cac:TaxTotal>
    <cbc:TaxAmount currencyID="EUR">45.09</cbc:TaxAmount>
    <cac:TaxSubtotal>
      <cbc:TaxableAmount currencyID="EUR">180.00</cbc:TaxableAmount>
      <cbc:TaxAmount currencyID="EUR">37.80</cbc:TaxAmount>
      <cac:TaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>21.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:TaxCategory>
    </cac:TaxSubtotal>
    <cac:TaxSubtotal>
      <cbc:TaxableAmount currencyID="EUR">80.99</cbc:TaxableAmount>
      <cbc:TaxAmount currencyID="EUR">7.29</cbc:TaxAmount>
      <cac:TaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>9.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:TaxCategory>
    </cac:TaxSubtotal>
  </cac:TaxTotal>
  <cac:LegalMonetaryTotal>
    <cbc:LineExtensionAmount currencyID="EUR">289.99</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">260.99</cbc:TaxExclusiveAmount>
    <cbc:TaxInclusiveAmount currencyID="EUR">306.08</cbc:TaxInclusiveAmount>
    <cbc:AllowanceTotalAmount currencyID="EUR">29.00</cbc:AllowanceTotalAmount>
    <cbc:PayableAmount currencyID="EUR">306.08</cbc:PayableAmount>
  </cac:LegalMonetaryTotal>
  <cac:InvoiceLine>
    <cbc:ID>1</cbc:ID>
    <cbc:InvoicedQuantity unitCode="HUR">2.5</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">200.00</cbc:LineExtensionAmount>
    <cac:Item>
      <cbc:Name>Advies</cbc:Name>
      <cac:ClassifiedTaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>21.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:ClassifiedTaxCategory>
    </cac:Item>
    <cac:Price>
      <cbc:PriceAmount currencyID="EUR">80</cbc:PriceAmount>
    </cac:Price>
  </cac:InvoiceLine>
  <cac:InvoiceLine>
    <cbc:ID>3</cbc:ID>
    <cbc:InvoicedQuantity unitCode="C62">3</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">89.99</cbc:LineExtensionAmount>
    <cac:Item>
      <cbc:Name>Boeken</cbc:Name>
      <cac:ClassifiedTaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>9.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:ClassifiedTaxCategory>
    </cac:Item>
    <cac:Price>
      <cbc:PriceAmount currencyID="EUR">29.997</cbc:PriceAmount>
    </cac:Price>
  </cac:InvoiceLine>
</Invoice>
)xml";

TEST_F(Ubl, GoldenRichInvoice) {
  storage::set_setting(db.tx(), "acme", "company_vat", "NL001234567B01");
  storage::set_setting(db.tx(), "acme", "company_address", "Kerkstraat 1");
  storage::set_setting(db.tx(), "acme", "company_postcode_city", "1234 AB Amsterdam");
  storage::set_setting(db.tx(), "acme", "company_email", "info@example.nl");
  storage::set_setting(db.tx(), "acme", "company_iban", "NL91ABNA0417164300");
  storage::set_setting(db.tx(), "acme", "company_kvk", "12345678");
  Invoice document = sample_invoice("acme", "doc");
  document.number = "2025-0042";
  document.reference = "PO-2026-118";
  document.due_date = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{31}};
  document.notes = "Project <Zon>";
  document.discount_pct = "10";
  InvoiceLine hours = item(1, "2.5", "80", VatTreatment::standard);
  hours.unit = "uur";
  hours.description = "Advies";
  InvoiceLine text;
  text.line_nr = 2;
  text.line_type = domain::LineType::text;
  text.description = "Toelichting";
  InvoiceLine books = item(3, "3", "33.33", VatTreatment::reduced, "10");
  books.description = "Boeken";
  document.lines = {hours, text, books};
  EXPECT_EQ(build_ubl_invoice(db.pool(), "acme", document), kGolden);
}

}  // namespace
}  // namespace kestrune::service
