/*
 * Builds a UBL invoice as XML text and derives some of the values such an invoice carries: unit
 * codes, standard notes, a postcode split from its city, and a unit price of limited precision.
 * Writer appends to one buffer and never goes back, so the order of its calls is the order of the
 * elements. Amounts are taken from the invoice and only formatted, apart from the tax-exclusive
 * total, which is subtracted here. write_ubl_xml calls none of the free helpers, so their results
 * have to be in the invoice beforehand. Nothing is validated or reported as an error.
 */
#include "render/ubl.hpp"

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/xml_text.hpp"

namespace kestrune::render {
namespace {

using core::escape_xml_text_and_quotes;

// Two decimals, half to even, never grouped: 21 → "21.00", -3.333 → "-3.33".
std::string amount(const core::Decimal& value) {
  const core::Decimal rounded = value.round_dp(2);
  std::string text = rounded.to_string();
  // Rounding caps the decimals, and these two lines pad what is missing. Both test the rounded
  // value's scale, not the text, so at most one applies: 12.5 has scale 1 and becomes "12.50".
  if (rounded.scale() == 0) text += ".00";
  if (rounded.scale() == 1) text += "0";
  return text;
}

// Keeps no record of open elements: each method that opens one must also close it, and the indent
// is only layout passed in by the caller.
class Writer {
 public:
  explicit Writer(const UblInvoice& invoice) : currency_(escape_xml_text_and_quotes(invoice.currency)) {
    out_.reserve(4096);
  }

  // Appends the text as it is, so any value put into it must be escaped first. The indent must not
  // be negative, because the cast would make it a huge count.
  void line(int indent, std::string_view text) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_.append(text);
    out_.push_back('\n');
  }
  // <tag>escaped text</tag>
  void text(int indent, std::string_view tag, std::string_view value, std::string_view attributes = {}) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_.append("<").append(tag).append(attributes).append(">");
    out_.append(escape_xml_text_and_quotes(value));
    out_.append("</").append(tag).append(">\n");
  }
  void optional(int indent, std::string_view tag, const std::optional<std::string>& value,
                std::string_view attributes = {}) {
    // Tests presence only: a value that is set but empty still writes an empty element.
    if (value) text(indent, tag, *value, attributes);
  }
  // Every element written here has two decimals and the invoice currency. A unit price that needs
  // more decimals goes through text instead.
  void money(int indent, std::string_view tag, const core::Decimal& value) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_.append("<").append(tag).append(" currencyID=\"").append(currency_).append("\">");
    out_.append(amount(value));
    out_.append("</").append(tag).append(">\n");
  }
  void number(int indent, std::string_view tag, const core::Decimal& value) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_.append("<").append(tag).append(">").append(amount(value)).append("</").append(tag).append(">\n");
  }
  void tax_scheme(int indent) { line(indent, "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>"); }

  // A tax category's identity. The VAT breakdown carries the exemption statement a receiver
  // requires for reverse-charge and exempt supplies; a line's or allowance's category does not
  // take one (UBL-CR-600, UBL-CR-601).
  void category(int indent, const std::string& code, const core::Decimal& percent, bool with_exemption = false) {
    // The schema fixes this sequence: ID, percent, exemption reason code or reason, then tax
    // scheme. Codes other than "AE" and "E" get no exemption element even when one is asked for.
    text(indent, "cbc:ID", code);
    number(indent, "cbc:Percent", percent);
    if (with_exemption && code == "AE") text(indent, "cbc:TaxExemptionReasonCode", "VATEX-EU-AE");
    if (with_exemption && code == "E") text(indent, "cbc:TaxExemptionReason", "Vrijgesteld van btw");
    tax_scheme(indent);
  }

  // Used for both supplier and customer, so the indents assume an enclosing element at 2. The name
  // appears twice, as party name and as registration name.
  void party(const UblParty& party) {
    line(4, "<cac:Party>");
    optional(6, "cbc:EndpointID", party.email, " schemeID=\"EM\"");
    line(6, "<cac:PartyName><cbc:Name>" + escape_xml_text_and_quotes(party.name) + "</cbc:Name></cac:PartyName>");
    line(6, "<cac:PostalAddress>");
    optional(8, "cbc:StreetName", party.street);
    optional(8, "cbc:CityName", party.city);
    optional(8, "cbc:PostalZone", party.postal_code);
    line(8, "<cac:Country><cbc:IdentificationCode>" + escape_xml_text_and_quotes(party.country) +
                "</cbc:IdentificationCode></cac:Country>");
    line(6, "</cac:PostalAddress>");
    // The whole block depends on the identifier, so a party without one gets no tax scheme at all
    // instead of one with an empty CompanyID.
    if (party.tax_ident) {
      line(6, "<cac:PartyTaxScheme>");
      text(8, "cbc:CompanyID", *party.tax_ident);
      tax_scheme(8);
      line(6, "</cac:PartyTaxScheme>");
    }
    line(6, "<cac:PartyLegalEntity>");
    text(8, "cbc:RegistrationName", party.name);
    optional(8, "cbc:CompanyID", party.commerce_nr, " schemeID=\"0106\"");
    line(6, "</cac:PartyLegalEntity>");
    line(4, "</cac:Party>");
  }

  void parties(const UblInvoice& invoice) {
    line(2, "<cac:AccountingSupplierParty>");
    party(invoice.supplier);
    line(2, "</cac:AccountingSupplierParty>");
    line(2, "<cac:AccountingCustomerParty>");
    if (invoice.customer) {
      party(*invoice.customer);
    } else {
      UblParty placeholder;
      placeholder.name = std::string(kUblUnknownCustomer);
      placeholder.country = invoice.supplier.country;
      party(placeholder);
    }
    line(2, "</cac:AccountingCustomerParty>");
  }

  void payment(const UblInvoice& invoice) {
    // Payment means need an account to pay into, so they are left out without an IBAN. The invoice
    // number serves as the payment reference. The terms below do not depend on the IBAN.
    if (invoice.supplier.iban) {
      line(2, "<cac:PaymentMeans>");
      line(4, "<cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>");
      text(4, "cbc:PaymentID", invoice.id);
      line(4, "<cac:PayeeFinancialAccount>");
      text(6, "cbc:ID", *invoice.supplier.iban);
      line(4, "</cac:PayeeFinancialAccount>");
      line(2, "</cac:PaymentMeans>");
    }
    if (invoice.payment_terms) {
      line(2, "<cac:PaymentTerms>");
      text(4, "cbc:Note", *invoice.payment_terms);
      line(2, "</cac:PaymentTerms>");
    }
  }

  void allowance(const UblAllowance& allowance) {
    line(2, "<cac:AllowanceCharge>");
    // False marks a reduction rather than a surcharge, so the amount is given as a positive number
    // to be taken off.
    line(4, "<cbc:ChargeIndicator>false</cbc:ChargeIndicator>");
    if (!allowance.reason.empty()) text(4, "cbc:AllowanceChargeReason", allowance.reason);
    money(4, "cbc:Amount", allowance.amount);
    line(4, "<cac:TaxCategory>");
    category(6, allowance.category, allowance.percent);
    line(4, "</cac:TaxCategory>");
    line(2, "</cac:AllowanceCharge>");
  }

  void tax_total(const UblInvoice& invoice) {
    line(2, "<cac:TaxTotal>");
    money(4, "cbc:TaxAmount", invoice.tax_total);
    for (const UblTaxSubtotal& subtotal : invoice.tax_subtotals) {
      line(4, "<cac:TaxSubtotal>");
      money(6, "cbc:TaxableAmount", subtotal.taxable_amount);
      money(6, "cbc:TaxAmount", subtotal.tax_amount);
      line(6, "<cac:TaxCategory>");
      // The only call that asks for the exemption statement, as this is the VAT breakdown.
      category(8, subtotal.category, subtotal.percent, true);
      line(6, "</cac:TaxCategory>");
      line(4, "</cac:TaxSubtotal>");
    }
    line(2, "</cac:TaxTotal>");
  }

  // Schema order: LineExtension, TaxExclusive, TaxInclusive, AllowanceTotal, Payable.
  void monetary_total(const UblInvoice& invoice) {
    line(2, "<cac:LegalMonetaryTotal>");
    money(4, "cbc:LineExtensionAmount", invoice.line_extension_total);
    // Subtracts the unrounded values and rounds the result: lines of 100 less an allowance of 10
    // give 90.00. Payable equals the tax-inclusive total because no prepayment is deducted.
    money(4, "cbc:TaxExclusiveAmount", invoice.line_extension_total - invoice.allowance_total);
    money(4, "cbc:TaxInclusiveAmount", invoice.tax_inclusive_total);
    if (invoice.allowance_total.is_positive()) money(4, "cbc:AllowanceTotalAmount", invoice.allowance_total);
    money(4, "cbc:PayableAmount", invoice.tax_inclusive_total);
    line(2, "</cac:LegalMonetaryTotal>");
  }

  void invoice_line(const UblLine& ubl_line) {
    line(2, "<cac:InvoiceLine>");
    text(4, "cbc:ID", ubl_line.id);
    text(4, "cbc:InvoicedQuantity", ubl_line.quantity,
         " unitCode=\"" + escape_xml_text_and_quotes(ubl_line.unit_code) + "\"");
    money(4, "cbc:LineExtensionAmount", ubl_line.net_amount);
    line(4, "<cac:Item>");
    // A name that is blank after trimming becomes "Regel", so the item never has an empty name.
    // Any other name is written untrimmed.
    text(6, "cbc:Name", core::trim_white_space(ubl_line.name).empty() ? std::string_view("Regel") : ubl_line.name);
    line(6, "<cac:ClassifiedTaxCategory>");
    category(8, ubl_line.tax_category, ubl_line.vat_percent);
    line(6, "</cac:ClassifiedTaxCategory>");
    line(4, "</cac:Item>");
    line(4, "<cac:Price>");
    // Bypasses money to keep all the price's decimals: 0.125 stays 0.125, where two decimals would
    // no longer multiply up to the line amount.
    text(6, "cbc:PriceAmount", ubl_line.price.to_string(), " currencyID=\"" + currency_ + "\"");
    line(4, "</cac:Price>");
    line(2, "</cac:InvoiceLine>");
  }

  // Empties the writer by moving the buffer out, so it must be the last call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::string currency_;
};

}  // namespace

// An absent unit is treated as an empty one, and every word not listed gives C62. Case and
// surrounding white space do not matter: " Uren " gives HUR.
std::string unit_code(const std::optional<std::string>& unit) {
  const std::string word = core::ascii_lower(unit ? core::trim_white_space(*unit) : std::string_view());
  if (word == "u" || word == "uur" || word == "uren" || word == "hour" || word == "hours") return "HUR";
  if (word == "dag" || word == "dagen" || word == "day" || word == "days") return "DAY";
  if (word == "km") return "KMT";
  if (word == "kg") return "KGM";
  return "C62";
}

std::string reverse_charge_note() { return "Btw verlegd naar de afnemer."; }

std::string payment_terms_note(domain::DocLang lang, std::int64_t days) {
  const std::string n = std::to_string(days);
  switch (lang) {
    case domain::DocLang::en: return "Payment within " + n + (days == 1 ? " day" : " days") + " of the invoice date.";
    case domain::DocLang::de:
      return "Zahlung innerhalb von " + n + (days == 1 ? " Tag" : " Tagen") + " nach Rechnungsdatum.";
    case domain::DocLang::fr:
      return "Paiement sous " + n + (days == 1 ? " jour" : " jours") + " à compter de la date de facture.";
    // Dutch leaves the switch for the return below, which also catches any value without a case.
    // Only exactly 1 takes the singular, so 0 gives "0 dagen".
    case domain::DocLang::nl: break;
  }
  return "Betaling binnen " + n + (days == 1 ? " dag" : " dagen") + " na factuurdatum.";
}

// Recognises four digits, at most one space and two letters at the start. "1234 AB Amsterdam"
// gives "1234 AB" and "Amsterdam"; "1234AB" gives an empty city. Without a match the input comes
// back unchanged as the city, leading white space included.
PostalZoneCity split_postcode_city(const std::string& postcode_city) {
  const std::string_view text = core::trim_white_space_start(postcode_city);
  const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const auto letter = [&](std::size_t i) {
    return i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'));
  };
  std::size_t end = 4;
  bool postcode = digit(0) && digit(1) && digit(2) && digit(3);
  if (postcode && end < text.size() && text[end] == ' ') ++end;
  postcode = postcode && letter(end) && letter(end + 1);
  // The end may now lie beyond the text, but only if the letter test failed. Each later use of it
  // checks postcode first, which keeps substr in range.
  end += 2;
  // The letters end a word: "1234 Amsterdam" holds no postcode.
  if (postcode && end < text.size() && core::trim_white_space_start(text.substr(end)).size() == text.size() - end) {
    postcode = false;
  }
  if (!postcode) return {std::nullopt, postcode_city};
  return {std::string(text.substr(0, end)), std::string(core::trim_white_space(text.substr(end)))};
}

// Finds a price of at most eight decimals that, times the quantity and rounded to cents, still
// gives the net. It prefers the exact price, then the fewest decimals. For quantity 3, exact
// 33.333333333 and net 100.00, 33.33 gives 99.99 and fails, while 33.333 gives 99.999, rounds to
// 100.00 and is returned.
core::Decimal bounded_unit_price(const core::Decimal& exact, const core::Decimal& quantity, const core::Decimal& net) {
  constexpr std::uint32_t kMaxScale = 8;
  const auto fits = [&](const core::Decimal& price) { return (quantity * price).round_dp(2) == net; };
  if (exact.scale() <= kMaxScale && fits(exact)) return exact;
  for (std::uint32_t dp = 2; dp <= kMaxScale; ++dp) {
    const core::Decimal price = exact.round_dp(dp);
    if (fits(price)) return price;
  }
  // The net divided by the quantity is tried when no rounding of the exact price fits; zero is
  // excluded because it cannot divide. The final return is a fallback whose product need not match
  // the net.
  if (!quantity.is_zero()) {
    const core::Decimal price = (net / quantity).round_dp(kMaxScale);
    if (fits(price)) return price;
  }
  return exact.round_dp(kMaxScale);
}

// UBL prescribes the order of these elements, so a new one must go in at its schema position, not
// simply at the end.
std::string write_ubl_xml(const UblInvoice& invoice) {
  Writer w(invoice);
  w.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  w.line(0, R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )"
            R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
            R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">)");
  w.line(2, "<cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0</cbc:CustomizationID>");
  w.line(2, "<cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>");
  w.text(2, "cbc:ID", invoice.id);
  w.text(2, "cbc:IssueDate", invoice.issue_date);
  w.optional(2, "cbc:DueDate", invoice.due_date);
  w.text(2, "cbc:InvoiceTypeCode", std::to_string(invoice.type_code));
  w.optional(2, "cbc:Note", invoice.note);
  w.text(2, "cbc:DocumentCurrencyCode", invoice.currency);
  w.text(2, "cbc:BuyerReference", invoice.buyer_reference);
  w.parties(invoice);
  w.payment(invoice);
  for (const UblAllowance& allowance : invoice.allowances) w.allowance(allowance);
  w.tax_total(invoice);
  w.monetary_total(invoice);
  for (const UblLine& line : invoice.lines) w.invoice_line(line);
  w.line(0, "</Invoice>");
  return w.take();
}

}  // namespace kestrune::render
