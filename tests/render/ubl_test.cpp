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
  const Case cases[] = {
      {" uur ", "HUR"}, {"HOURS", "HUR"}, {"u", "HUR"},   {"Dagen", "DAY"}, {"KM", "KMT"},         {"kg", "KGM"},
      {"stuks", "C62"}, {"h", "C62"},     {"pcs", "C62"}, {"", "C62"},      {std::nullopt, "C62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.value_or("(none)"));
    EXPECT_EQ(unit_code(c.unit), c.code);
  }
}

TEST(UblEscape, SpecialCharactersEscapedAndForbiddenOnesDropped) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("tab\tlf\ncr\r"), "tab\tlf\ncr\r");
  EXPECT_EQ(xml_escape(std::string("nul\0bell\x07", 9)), "nulbell");
  EXPECT_EQ(xml_escape("\xEF\xBF\xBE|\xC3\xA9|\xFF|\xED\xA0\x80"), "|\xC3\xA9||");  // U+FFFE, é, bad byte, surrogate
  EXPECT_EQ(xml_escape(""), "");
}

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
  EXPECT_TRUE(has(xml, "      <cac:PartyName><cbc:Name>Onbekende afnemer</cbc:Name></cac:PartyName>\n"));
  EXPECT_TRUE(
      has(xml, "  <cac:TaxTotal>\n    <cbc:TaxAmount currencyID=\"EUR\">0.00</cbc:TaxAmount>\n  </cac:TaxTotal>\n"));
  EXPECT_TRUE(xml.ends_with("  </cac:LegalMonetaryTotal>\n</Invoice>\n"));
  EXPECT_FALSE(has(xml, "\r"));
}

TEST(UblWriter, AmountsRoundHalfToEvenWithTwoDecimals) {
  UblInvoice invoice = minimal();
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

TEST(UblWriter, BlankLineNameBecomesRegelAndALeadingSpaceStays) {
  UblInvoice invoice = minimal();
  UblLine line;
  line.id = "1";
  line.name = "   ";
  line.quantity = "1.5";
  line.unit_code = "C62";
  line.tax_category = "S";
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
