/*
 * Checks the UBL invoice writer and the helpers that prepare its values: unit codes, payment
 * terms, postcode splitting and unit prices. The writer tests start from one minimal invoice, add
 * the parts they are about and search the resulting XML for exact fragments. Many fragments
 * include indentation, line breaks and neighbouring elements, so they pin the order and layout of
 * the output as well as its values. The helpers are tested directly, mostly with tables of input
 * and expected result.
 */
#include "render/ubl.hpp"

#include <gtest/gtest.h>

namespace kestrune::render {
namespace {

using core::Decimal;

Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(UblUnitCode, WordsMapToRecommendation20Codes) {
  struct Case {
    std::optional<std::string> unit;
    const char* code;
  };
  // Matching ignores case and surrounding spaces. What is not recognised, including an empty or
  // absent unit, falls back to C62; "u" counts as hours but "h" does not.
  const Case cases[] = {
      {" uur ", "HUR"}, {"HOURS", "HUR"}, {"u", "HUR"},   {"Dagen", "DAY"}, {"KM", "KMT"},         {"kg", "KGM"},
      {"stuks", "C62"}, {"h", "C62"},     {"pcs", "C62"}, {"", "C62"},      {std::nullopt, "C62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.value_or("(none)"));
    EXPECT_EQ(unit_code(c.unit), c.code);
  }
}

// Has no customer name, due date, IBAN, lines or tax subtotals. AbsentPartsLeaveTheirElementsOut
// depends on those gaps, so a field filled in here can break it.
UblInvoice minimal() {
  UblInvoice invoice;
  invoice.id = "2025-0001";
  invoice.issue_date = "2025-03-01";
  invoice.currency = "EUR";
  invoice.supplier.name = "Mijn bedrijf";
  invoice.supplier.country = "NL";
  return invoice;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(UblWriter, AbsentPartsLeaveTheirElementsOut) {
  const std::string xml = write_ubl_xml(minimal());
  EXPECT_FALSE(has(xml, "DueDate"));
  EXPECT_FALSE(has(xml, "cbc:Note"));
  EXPECT_FALSE(has(xml, "PaymentMeans"));
  EXPECT_FALSE(has(xml, "AllowanceCharge"));
  EXPECT_FALSE(has(xml, "AllowanceTotalAmount"));
  EXPECT_FALSE(has(xml, "PartyTaxScheme"));
  // The party name is not left out when the customer has none: a fixed Dutch text takes its place.
  EXPECT_TRUE(has(xml, "      <cac:PartyName><cbc:Name>Onbekende afnemer</cbc:Name></cac:PartyName>\n"));
  // Without subtotals the tax total still appears, holding just a zero amount.
  EXPECT_TRUE(
      has(xml, "  <cac:TaxTotal>\n    <cbc:TaxAmount currencyID=\"EUR\">0.00</cbc:TaxAmount>\n  </cac:TaxTotal>\n"));
  // With no lines the document closes right after the totals.
  EXPECT_TRUE(xml.ends_with("  </cac:LegalMonetaryTotal>\n</Invoice>\n"));
  EXPECT_FALSE(has(xml, "\r"));
}

TEST(UblWriter, AmountsRoundHalfToEvenWithTwoDecimals) {
  UblInvoice invoice = minimal();
  // Both values lie exactly halfway. 0.125 goes down to 0.12 and 0.135 up to 0.14, each to the
  // even digit; rounding half up would give 0.13 for the first, and rounding half down 0.13 for
  // the second.
  invoice.tax_subtotals = {{"S", dec("0.125"), dec("0.135"), dec("21")}};
  invoice.line_extension_total = dec("1234.5");
  invoice.tax_total = dec("-3.333");
  const std::string xml = write_ubl_xml(invoice);
  EXPECT_TRUE(has(xml, ">0.12</cbc:TaxableAmount>"));
  EXPECT_TRUE(has(xml, ">0.14</cbc:TaxAmount>"));
  EXPECT_TRUE(has(xml, "<cbc:Percent>21.00</cbc:Percent>"));
  EXPECT_TRUE(has(xml, ">1234.50</cbc:LineExtensionAmount>"));
  EXPECT_TRUE(has(xml, ">-3.33</cbc:TaxAmount>"));
}

// At zero percent, AE gets a reason code and E a reason in words. The fragments place these
// directly after the percent, and for AE also before the tax scheme.
TEST(UblWriter, ExemptionStatementsFollowThePercent) {
  UblInvoice invoice = minimal();
  invoice.tax_subtotals = {{"AE", dec("10"), dec("0"), dec("0")}, {"E", dec("5"), dec("0"), dec("0")}};
  const std::string xml = write_ubl_xml(invoice);
  EXPECT_TRUE(has(xml,
                  "        <cbc:ID>AE</cbc:ID>\n        <cbc:Percent>0.00</cbc:Percent>\n"
                  "        <cbc:TaxExemptionReasonCode>VATEX-EU-AE</cbc:TaxExemptionReasonCode>\n"
                  "        <cac:TaxScheme>"));
  EXPECT_TRUE(has(xml,
                  "        <cbc:Percent>0.00</cbc:Percent>\n"
                  "        <cbc:TaxExemptionReason>Vrijgesteld van btw</cbc:TaxExemptionReason>\n"));
}

TEST(UblWriter, LinesCarryNoExemptionStatement) {
  UblInvoice invoice = minimal();
  UblLine line;
  line.id = "1";
  line.quantity = "1";
  line.unit_code = "C62";
  // The same object is changed and copied into the list twice, so both lines share the id "1";
  // nothing checked here depends on it.
  for (const char* category : {"AE", "E"}) {
    line.tax_category = category;
    invoice.lines.push_back(line);
  }
  invoice.allowances = {{"E", "Korting", dec("1"), dec("0")}};
  const std::string xml = write_ubl_xml(invoice);
  // The shared start of both element names catches the reason and the reason code alike. The
  // invoice has no tax subtotals, so a match could come only from a line or the allowance.
  EXPECT_FALSE(has(xml, "TaxExemption"));
}

TEST(UblWriter, BuyerReferenceAndPaymentTermsInSchemaPlace) {
  UblInvoice invoice = minimal();
  invoice.buyer_reference = "PO-2026-118";
  invoice.payment_terms = payment_terms_note(domain::DocLang::nl, 30);
  // The IBAN makes the writer emit PaymentMeans, which the second fragment needs in order to show
  // that the payment terms follow it.
  invoice.supplier.iban = "NL91ABNA0417164300";
  const std::string xml = write_ubl_xml(invoice);
  EXPECT_TRUE(has(xml,
                  "</cbc:DocumentCurrencyCode>\n  <cbc:BuyerReference>PO-2026-118</cbc:BuyerReference>\n"
                  "  <cac:AccountingSupplierParty>\n"));
  EXPECT_TRUE(has(xml,
                  "  </cac:PaymentMeans>\n  <cac:PaymentTerms>\n"
                  "    <cbc:Note>Betaling binnen 30 dagen na factuurdatum.</cbc:Note>\n  </cac:PaymentTerms>\n"
                  "  <cac:TaxTotal>\n"));
  // One day takes the singular; the other calls use the plural.
  EXPECT_EQ(payment_terms_note(domain::DocLang::en, 1), "Payment within 1 day of the invoice date.");
  EXPECT_EQ(payment_terms_note(domain::DocLang::de, 14), "Zahlung innerhalb von 14 Tagen nach Rechnungsdatum.");
}

TEST(UblPostalZone, ADutchPostcodeAtTheStartIsSplitOff) {
  struct Case {
    const char* text;
    std::optional<std::string> zone;
    const char* city;
  };
  // A postcode is four digits, at most one space and two letters, kept as typed: "3511 ed" stays
  // lower case. In "1234 Amsterdam" the two letters run on into a word, and two spaces after the
  // digits also prevent the split, so the whole text becomes the city.
  const Case cases[] = {
      {"1015 CJ Amsterdam", "1015 CJ", "Amsterdam"},      {"1015CJ  Amsterdam ", "1015CJ", "Amsterdam"},
      {"  3511 ed Utrecht", "3511 ed", "Utrecht"},        {"1015 CJ", "1015 CJ", ""},
      {"1234 Amsterdam", std::nullopt, "1234 Amsterdam"}, {"1015  CJ Amsterdam", std::nullopt, "1015  CJ Amsterdam"},
      {"B-1000 Brussel", std::nullopt, "B-1000 Brussel"}, {"Amsterdam", std::nullopt, "Amsterdam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PostalZoneCity split = split_postcode_city(c.text);
    EXPECT_EQ(split.postal_zone, c.zone);
    EXPECT_EQ(split.city, c.city);
  }
}

TEST(UblUnitPrice, AtMostEightDecimalsThatStillGiveTheLineNet) {
  struct Case {
    const char* exact;
    const char* quantity;
    const char* net;
    const char* price;
  };
  // A price of at most eight decimals is kept. A longer one is rounded to the fewest decimals,
  // from two up, that still give the net. For 39.954128... x 3 the net is 119.86: 39.95 gives
  // 119.85, which is wrong, while 39.954 gives 119.862 and rounds to it. With quantity zero any
  // price gives 0.00, so two decimals suffice.
  const Case cases[] = {
      {"80", "2.5", "200.00", "80"},       // as entered
      {"29.997", "3", "89.99", "29.997"},  // the line discount's own scale
      {"39.954128440366972477064220183", "1", "39.95", "39.95"},
      {"39.954128440366972477064220183", "3", "119.86", "39.954"},
      {"0.9082568807339449541284403670", "7", "6.36", "0.908"},
      {"27.522935779816513761467889908", "3", "82.57", "27.523"},
      {"33.333333333333333333333333333", "0.003", "0.10", "33.33"},
      {"1.2345678912345", "0", "0.00", "1.23"},
      {"1.123456789", "1", "1.12", "1.12"},  // fits, but one decimal too many
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact + std::string(" x ") + c.quantity);
    const Decimal price = bounded_unit_price(dec(c.exact), dec(c.quantity), dec(c.net));
    EXPECT_EQ(price.to_string(), c.price);
    EXPECT_LE(price.scale(), 8u);
  }
}

TEST(UblWriter, BlankLineNameBecomesRegelAndALeadingSpaceStays) {
  UblInvoice invoice = minimal();
  UblLine line;
  line.id = "1";
  line.name = "   ";
  line.quantity = "1.5";
  line.unit_code = "C62";
  line.tax_category = "S";
  // The list takes a copy, so changing the line afterwards makes the second one without touching
  // the first.
  invoice.lines = {line};
  line.id = "2";
  line.name = " Advies";
  invoice.lines.push_back(line);
  const std::string xml = write_ubl_xml(invoice);
  EXPECT_TRUE(has(xml, "<cbc:Name>Regel</cbc:Name>"));
  EXPECT_TRUE(has(xml, "<cbc:Name> Advies</cbc:Name>"));
  EXPECT_TRUE(has(xml, "<cbc:InvoicedQuantity unitCode=\"C62\">1.5</cbc:InvoicedQuantity>"));
}

}  // namespace
}  // namespace kestrune::render
