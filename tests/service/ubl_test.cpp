/*
 * Checks the UBL invoice that is built from an invoice, its relation and the company settings.
 * Some tests read the model from build_ubl_model; others parse the XML text of build_ubl_invoice
 * and compare its amounts with domain::document_totals, so that both agree to the cent. One
 * compares a rich invoice with a complete expected text, and the last hands a range of invoices to
 * outside validators. Relations and settings have to be stored before a build, because the
 * builders read them from the database at that moment.
 */
#include "service/ubl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>

#include "core/api_error.hpp"
#include "domain/totals.hpp"
#include "service/relations.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/validators.hpp"

namespace kestrune::service {
namespace {

using core::Decimal;
using domain::Invoice;
using domain::InvoiceLine;
using domain::VatTreatment;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

// Quantity, price and discount are texts, as in the domain type, which lets a test put in one that
// does not parse. The description follows from the number, so number 2 becomes "Regel 2".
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
// pugixml gives an empty text for a node that is not there, so test for an optional element before
// reading it, as is done below for AllowanceTotalAmount.
Decimal value(const pugi::xml_node& node) { return dec(node.child_value()); }

class Ubl : public ::testing::Test {
 protected:
  // The sample invoices refer to relation 000001. The ampersand in the name has to be escaped in
  // the XML, and the VAT number with its dots and small letters has to come out as NL123456789B01.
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
// The same for the children of cac:LegalMonetaryTotal, where an invoice may also leave elements
// out.
const std::vector<std::string> kTotalsOrder = {
    "cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount",    "cbc:AllowanceTotalAmount",
    "cbc:ChargeTotalAmount",   "cbc:PrepaidAmount",      "cbc:PayableRoundingAmount", "cbc:PayableAmount"};

// Walks both lists with one index that only moves forward. It stays on a match, so repeated
// elements such as cac:InvoiceLine match again, and it skips names the document leaves out. A
// cbc:Note after cac:TaxTotal would find the index at 14, past its own place at 6, and run to the
// end; from then on each later child fails as well.
void expect_schema_order(const pugi::xml_node& parent, const std::vector<std::string>& order) {
  std::size_t at = 0;
  for (const pugi::xml_node& child : parent.children()) {
    while (at < order.size() && order[at] != child.name()) ++at;
    EXPECT_LT(at, order.size()) << child.name() << " out of schema order";
  }
}

// The defaults are a plain invoice: no discount, prices without VAT, no one-stop shop. Cases are
// filled by position, so a new field belongs at the end.
struct Case {
  const char* name;
  std::vector<InvoiceLine> lines;
  std::optional<std::string> discount_pct = std::nullopt;
  bool prices_include_vat = false;
  std::optional<std::string> oss_country = std::nullopt;
};

// Each case is built, parsed and added up again from the XML. For the trade-in line that means
// 1000.00 and -125.00, so 875.00 net; the full discount brings the net to zero, and the sums still
// have to agree.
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
      {"trade-in line", {item(1, "1", "1000"), item(2, "1", "-125")}},
      {"negative price and quantity", {item(1, "2", "50"), item(2, "-2", "-7.50", VatTreatment::reduced)}},
      {"negative price with VAT included", {item(1, "3", "-33.33")}, std::nullopt, true},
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
    // The rounded subtotals have to add up to the stated tax exactly; a total rounded on its own
    // could differ by a cent. In the golden invoice below that is 37.80 + 7.29 = 45.09.
    Decimal tax_sum;
    Decimal taxable_sum;
    for (const pugi::xml_node& sub : tax_total.children("cac:TaxSubtotal")) {
      tax_sum += value(sub.child("cbc:TaxAmount"));
      taxable_sum += value(sub.child("cbc:TaxableAmount"));
    }
    EXPECT_EQ(tax_sum, value(tax_total.child("cbc:TaxAmount")));
    EXPECT_EQ(tax_sum, expected.vat);
    const Decimal line_extension = value(totals.child("cbc:LineExtensionAmount"));
    // The element may be missing, as when there is no document discount, and then counts as zero.
    const Decimal allowance =
        totals.child("cbc:AllowanceTotalAmount") ? value(totals.child("cbc:AllowanceTotalAmount")) : Decimal();
    const Decimal exclusive = value(totals.child("cbc:TaxExclusiveAmount"));
    // Three ways to the same net amount: lines less document discount, the sum of the taxable
    // amounts, and the domain's own total.
    EXPECT_EQ(exclusive, line_extension - allowance);
    EXPECT_EQ(exclusive, taxable_sum);
    EXPECT_EQ(exclusive, expected.net);
    EXPECT_EQ(value(totals.child("cbc:PayableAmount")), expected.gross);

    Decimal allowances;
    // children() looks at direct children of the root only, so these are the document discounts,
    // split by VAT rate. A line discount is not among them: it is already worked into the line's
    // price.
    for (const pugi::xml_node& a : root.children("cac:AllowanceCharge")) allowances += value(a.child("cbc:Amount"));
    EXPECT_EQ(allowances, allowance);

    for (const pugi::xml_node& line : root.children("cac:InvoiceLine")) {
      const Decimal quantity = value(line.child("cbc:InvoicedQuantity"));
      const Decimal price = value(line.child("cac:Price").child("cbc:PriceAmount"));
      // The price may have more than two decimals, hence the rounding: 3 x 29.997 is 89.991,
      // written as 89.99.
      EXPECT_EQ(value(line.child("cbc:LineExtensionAmount")), (quantity * price).round_dp(2))
          << line.child_value("cbc:ID");
      // A price may not be below zero in the XML, so the minus has to move to the quantity: 1 x
      // -125 becomes -1 x 125, and -2 x -7.50 becomes 2 x 7.50.
      EXPECT_FALSE(price.is_negative()) << line.child_value("cbc:ID");
    }
  }
}

TEST_F(Ubl, NotesDraftsAndRefusals) {
  storage::set_setting(db.tx(), "acme", "kor", "true");
  Invoice draft = sample_invoice("acme", "doc");
  draft.notes = "Dank u.";
  // Two reverse-charge lines, yet the note below has the sentence about it once.
  draft.lines = {item(1, "1", "10", VatTreatment::reverse), item(2, "1", "10", VatTreatment::reverse)};
  const render::UblInvoice model = build_ubl_model(db.pool(), "acme", draft);
  // An invoice that has no number yet gets this word as its id.
  EXPECT_EQ(model.id, "CONCEPT");
  // The parts are joined by one space in a fixed order: own notes, reverse charge, then the
  // sentence that the kor setting adds.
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

// Without a reference of its own the buyer's reference is the number; without a due date the
// payment term is stated only when something is owed.
TEST_F(Ubl, BuyerReferenceAndPaymentTermsWithoutADueDate) {
  struct Case {
    const char* price;
    std::optional<std::string> reference;
    bool terms;
  };
  // At the zero rate the amount owed equals the price, so 10 states the terms and 0 does not. The
  // reference of two spaces counts as none and gives way to the number.
  const Case cases[] = {{"10", std::nullopt, true}, {"0", "  ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    Invoice document = sample_invoice("acme", "doc");
    document.number = "2025-0001";
    document.reference = c.reference;
    document.lines = {item(1, "1", c.price, VatTreatment::zero)};
    const render::UblInvoice model = build_ubl_model(db.pool(), "acme", document);
    EXPECT_EQ(model.buyer_reference, "2025-0001");
    EXPECT_EQ(model.payment_terms.has_value(), c.terms);
  }
}

// Receivers read ISO country codes in capitals and bare VAT numbers; the relation keeps what
// was typed.
TEST_F(Ubl, CountryCodesInCapitalsAndVatNumbersCompacted) {
  struct Case {
    const char* country;
    const char* vat;
    const char* written_country;
    std::optional<std::string> written_vat;
  };
  // White space, dots and hyphens are dropped and letters put in capitals. A blank country becomes
  // NL, even next to a German VAT number: the one is not derived from the other. A VAT number of
  // which nothing is left is not written at all.
  const Case cases[] = {
      {" nl ", "nl 123.456.789.b01", "NL", "NL123456789B01"},
      {"be", "BE 0417.497.106", "BE", "BE0417497106"},
      {"  ", "de-123-456-789", "NL", "DE123456789"},
      {"DE", " . ", "DE", std::nullopt},
  };
  storage::set_setting(db.tx(), "acme", "company_vat", " nl001234567b01");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vat);
    domain::Relation customer;
    customer.company_id = "acme";
    // Gives 000101 to 000104, clear of the 000001 that the fixture stored; a taken id would be
    // refused.
    customer.id = "00010" + std::to_string(++n);
    customer.name = "Klant";
    customer.country = c.country;
    customer.tax_ident = c.vat;
    relations::create(db.pool(), customer);
    Invoice document = sample_invoice("acme", "doc");
    document.relation_id = customer.id;
    const render::UblInvoice model = build_ubl_model(db.pool(), "acme", document);
    ASSERT_TRUE(model.customer);
    EXPECT_EQ(model.customer->country, c.written_country);
    EXPECT_EQ(model.customer->tax_ident, c.written_vat);
    EXPECT_EQ(model.supplier.tax_ident, "NL001234567B01");
    // Only the model has the compacted form; the stored relation still has what was typed.
    EXPECT_EQ(relations::get(db.pool(), "acme", customer.id)->tax_ident, c.vat);
  }
}

// Works on the relation alone, so no database is needed. A Dutch VAT number gives prefix 9944 and
// the commerce number gives 0106. A German VAT number is passed over, and so is one of dots alone,
// of which nothing is left once compacted. A commerce number without digits does not count either,
// and with neither number usable the answer is nullopt.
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

// Compared character by character, so indentation and the final line break count as well. The
// sums: 2.5 x 80 = 200.00 and 3 x 29.997 = 89.99 make 289.99. The 10% document discount is split
// by rate into 20.00 and 9.00, which leaves 180.00 and 80.99, together 260.99. VAT of 37.80 and
// 7.29 is 45.09, so 306.08 is to be paid.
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
        <cbc:CompanyID>NL123456789B01</cbc:CompanyID>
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

// Fills many optional parts at once, so a change in how they are written shows up here. When the
// output changes on purpose, kGolden has to change with it.
TEST_F(Ubl, GoldenRichInvoice) {
  storage::set_setting(db.tx(), "acme", "company_vat", "NL001234567B01");
  storage::set_setting(db.tx(), "acme", "company_address", "Kerkstraat 1");
  // One setting, two elements: it is split into PostalZone 1234 AB and CityName Amsterdam.
  storage::set_setting(db.tx(), "acme", "company_postcode_city", "1234 AB Amsterdam");
  storage::set_setting(db.tx(), "acme", "company_email", "info@example.nl");
  storage::set_setting(db.tx(), "acme", "company_iban", "NL91ABNA0417164300");
  storage::set_setting(db.tx(), "acme", "company_kvk", "12345678");
  Invoice document = sample_invoice("acme", "doc");
  document.number = "2025-0042";
  document.reference = "PO-2026-118";
  document.due_date = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{31}};
  // The angle brackets have to come out escaped, or the XML would not be well formed.
  document.notes = "Project <Zon>";
  // Taken after the 10% on the books line, not added to it: 99.99 becomes 89.99 and then 80.99.
  document.discount_pct = "10";
  InvoiceLine hours = item(1, "2.5", "80", VatTreatment::standard);
  // Written as unit code HUR, while the books line, for which no unit is set here, gets C62.
  hours.unit = "uur";
  hours.description = "Advies";
  // A text line is left out of the XML. The books line keeps its own number 3, so the line ids in
  // the output go from 1 to 3.
  InvoiceLine text;
  text.line_nr = 2;
  text.line_type = domain::LineType::text;
  text.description = "Toelichting";
  // 3 x 33.33 is 99.99, and less 10% that is 89.991. The discount is worked into the price, 33.33
  // x 0.9 = 29.997, and the line states 89.99.
  InvoiceLine books = item(3, "3", "33.33", VatTreatment::reduced, "10");
  books.description = "Boeken";
  document.lines = {hours, text, books};
  EXPECT_EQ(build_ubl_invoice(db.pool(), "acme", document), kGolden);
}

// Every kind of finalized invoice gives UBL that the receivers' own validators accept: the
// UBL 2.1 schema in xmllint and the SI-UBL 2.0 rules (with EN 16931) without a fatal finding
// or a UBL-CR warning.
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

// Filled by position, like Case. The defaults are relation 000001, a due date and euros. The name
// also serves as document id, as part of the number and as key in the batch.
struct ValidationCase {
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
  KESTRUNE_SKIP_WITHOUT_VALIDATORS();
  MigratedDb db{MigratedDb::Where::File};
  storage::set_setting(db.tx(), "acme", "company_vat", "NL001234567B01");
  // The rules insist on this number; the control at the end shows the finding that comes without
  // it.
  storage::set_setting(db.tx(), "acme", "company_kvk", "12345678");
  storage::set_setting(db.tx(), "acme", "company_address", "Keizersgracht 1");
  storage::set_setting(db.tx(), "acme", "company_postcode_city", "1015 CJ Amsterdam");
  storage::set_setting(db.tx(), "acme", "company_email", "info@example.nl");
  storage::set_setting(db.tx(), "acme", "company_iban", "NL91ABNA0417164300");
  relations::create(db.pool(), relation("000001", "Bouwbedrijf B.V.", "NL", "NL987654321B01", "87654321"));
  relations::create(db.pool(), relation("000002", "Société SA", "BE", "BE0123456789"));
  relations::create(db.pool(), relation("000003", "Hans Muster", "DE", std::nullopt));
  // This relation and the next have country and VAT number as a user may type them, so the
  // validators get to judge the compacted forms too.
  relations::create(db.pool(), relation("000004", "Garage de Vries", " nl ", "nl 987.654.321 b01", "87654321"));
  relations::create(db.pool(), relation("000005", "Garage Peeters BV", " be", "BE 0417.497.106"));

  const ValidationCase cases[] = {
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
      {"trade_in_line", {item(1, "1", "18500"), item(2, "1", "-2500", VatTreatment::standard, "10")}},
      {"typed_country_and_vat_number", {item(1, "1", "100"), item(2, "1", "-12.50")}, "000004"},
      {"typed_foreign_vat_number", {item(1, "2", "95", VatTreatment::reverse)}, "000005"},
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
  // Documents are gathered in the loop and validated together after it, with results per name; the
  // control goes into the same batch.
  testing::ValidationBatch batch;
  for (const ValidationCase& c : cases) {
    Invoice document = sample_invoice("acme", c.name);
    document.number = std::string("2025-") + c.name;
    document.relation_id = c.relation;
    document.lines = c.lines;
    document.prices_include_vat = c.prices_include_vat;
    document.discount_pct = c.discount_pct;
    // The case no_due_date skips this, so that its payment terms are validated in place of a date.
    if (c.due_date) document.due_date = std::chrono::sys_days(document.issue_date) + std::chrono::days(30);
    document.oss_country = c.oss_country;
    document.currency = c.currency;
    if (std::string_view(c.name) == "standard_and_reduced") document.reference = "PO-2026-118";
    const std::string text = build_ubl_invoice(db.pool(), "acme", document);
    batch.add(c.name, text);

    SCOPED_TRACE(c.name);
    pugi::xml_document xml;
    // An ASSERT leaves the test at once, so no validator runs when a text does not even parse.
    ASSERT_TRUE(xml.load_string(text.c_str()));
    const pugi::xml_node root = xml.child("Invoice");
    const domain::Totals expected = domain::document_totals(document);
    EXPECT_EQ(value(root.child("cac:TaxTotal").child("cbc:TaxAmount")), expected.vat);
    EXPECT_EQ(value(root.child("cac:LegalMonetaryTotal").child("cbc:TaxExclusiveAmount")), expected.net);
    EXPECT_EQ(value(root.child("cac:LegalMonetaryTotal").child("cbc:PayableAmount")), expected.gross);
  }
  // Controls that the validators do refuse: a company without KvK number (BR-NL-1), and a
  // price of more digits than libxml2 takes.
  Invoice control = sample_invoice("acme", "control");
  control.number = "2025-control";
  control.due_date = std::chrono::sys_days(control.issue_date) + std::chrono::days(30);
  // Company "other" has no settings here, so there is no KvK number to write.
  std::string text = build_ubl_invoice(db.pool(), "other", control);
  const std::string price = "<cbc:PriceAmount currencyID=\"EUR\">";
  // From the first price element on, the next '<' is where the amount ends, so the digits are
  // added to the end of that amount. One document thus carries both faults, one for each
  // validator.
  text.insert(text.find('<', text.find(price) + price.size()), "00000000000000000000000001");
  batch.add("control", text);

  auto schema = batch.schema_errors("ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd");
  // operator[] adds an empty entry when the name is missing, so a validator that found nothing
  // makes this check fail in the ordinary way.
  EXPECT_NE(schema["control"].find("PriceAmount"), std::string::npos) << schema["control"];
  schema.erase("control");
  // Accepted documents have no entry, so once the control is taken out the map has to be empty.
  // Comparing whole maps prints the names and messages on a failure.
  EXPECT_EQ(schema, (std::map<std::string, std::string>{}));
  auto findings = batch.schematron_findings();
  // A finding starts with its rule and severity. One match is enough, because a company without
  // settings may break other rules as well.
  EXPECT_TRUE(std::any_of(findings["control"].begin(), findings["control"].end(),
                          [](const std::string& f) { return f.starts_with("BR-NL-1 fatal"); }));
  findings.erase("control");
  EXPECT_EQ(findings, (std::map<std::string, std::vector<std::string>>{}));
}

}  // namespace
}  // namespace kestrune::service
