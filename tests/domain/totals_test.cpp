/*
 * Checks invoice arithmetic from single lines up to whole documents, and the error key given when
 * input is refused. compute_totals works on bare lines and options, while document_totals takes
 * the same values from an invoice's fields. vat_by_rate then regroups the finished totals by rate,
 * and validate_document judges a document before its totals are needed. Results are compared as
 * text, so rounding and the number of decimals are both fixed by the expected values.
 */
#include "domain/totals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_error.hpp"

namespace kestrune::domain {
namespace {

// Numbers are passed as raw text so that cases can hold blanks, separators or plain nonsense.
InvoiceLine item(std::string quantity, std::string price, VatTreatment vat = VatTreatment::standard,
                 std::optional<std::string> discount = std::nullopt) {
  InvoiceLine line;
  line.description = "x";
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  line.vat = vat;
  line.discount_pct = std::move(discount);
  return line;
}

InvoiceLine text_line(VatTreatment vat, std::string quantity = "abc") {
  // The price, and by default the quantity, cannot be parsed, so a calculation that read the
  // numbers of a text line would throw.
  InvoiceLine line = item(std::move(quantity), "abc", vat);
  line.line_type = LineType::text;
  return line;
}

// "net/vat/gross | treatment net/vat, ..." with every decimal as its text.
std::string render(const Totals& t) {
  // to_string keeps the decimals a value was computed with, so 20 and 20.00 render differently.
  // Groups appear in the order they are stored.
  std::string out = t.net.to_string() + "/" + t.vat.to_string() + "/" + t.gross.to_string() + " |";
  for (const auto& g : t.by_treatment) {
    out += " " + std::string(word(g.treatment)) + " " + g.net.to_string() + "/" + g.vat.to_string();
  }
  return out;
}

// Turns a refusal into its key and success into "accepted", so both fit one table. Exceptions of
// another type pass through and fail the test.
std::string refusal_key(auto&& compute) {
  try {
    compute();
  } catch (const core::ApiError& e) {
    return e.error_key();
  }
  return "accepted";
}

struct TotalsCase {
  const char* name;
  std::vector<InvoiceLine> lines;
  bool include_vat;
  std::optional<std::string_view> discount;
  std::optional<std::string_view> country;
  const char* expected;
};

// VAT is taken from the rounded net: 3 x 19.99 = 59.97, and 21% of that is 12.5937, so 12.59. A
// tie goes to the even digit: 21% of 0.50 is 0.105, which becomes 0.10. With VAT included, the net
// is 10.00 / 1.21 = 8.26 and the VAT is the rest, 1.74, so both still add up to the price.
TEST(Totals, WorkedExamples) {
  using enum VatTreatment;
  // A document discount lowers each group before its VAT: 10% off 100.00 and 50.00 leaves 90.00
  // and 45.00, taxed at 21% and 9%. A country replaces the standard rate only, so with de the
  // reduced group keeps 9%. For hu, 121.00 / 1.27 gives 95.28. An unknown country falls back to
  // 21%. A text line still opens its group, but with 0/0.
  const TotalsCase cases[] = {
      {"excl_rounds_vat_of_rounded_net",
       {item("3", "19.99")},
       false,
       {},
       {},
       "59.97/12.59/72.56 | standard 59.97/12.59"},
      {"incl_takes_net_out_of_gross", {item("1", "10.00")}, true, {}, {}, "8.26/1.74/10.00 | standard 8.26/1.74"},
      {"half_to_even_not_up", {item("1", "0.50")}, false, {}, {}, "0.50/0.10/0.60 | standard 0.50/0.10"},
      {"scales_kept_as_computed", {item("2", "10")}, false, {}, {}, "20/4.2/24.2 | standard 20/4.2"},
      {"line_discount", {item("2", "12.50", standard, "15")}, false, {}, {}, "21.25/4.46/25.71 | standard 21.25/4.46"},
      {"line_discount_above_100_goes_negative",
       {item("1", "10.00", standard, "150")},
       false,
       {},
       {},
       "-5.00/-1.05/-6.05 | standard -5.00/-1.05"},

      {"document_discount_per_group",
       {item("1", "100.00"), item("1", "50.00", reduced)},
       false,
       "10",
       {},
       "135.00/22.95/157.95 | standard 90.00/18.90 reduced 45.00/4.05"},
      {"document_discount_100",
       {item("1", "100.00"), item("1", "50.00", reduced)},
       false,
       "100",
       {},
       "0/0/0 | standard 0/0 reduced 0/0"},
      {"blank_document_discount_is_none",
       {item("1", "100.00")},
       false,
       " \t",
       {},
       "100.00/21.00/121.00 | standard 100.00/21.00"},

      {"oss_incl_hu", {item("1", "121.00")}, true, {}, "hu", "95.28/25.72/121.00 | standard 95.28/25.72"},
      {"oss_de_reduced_keeps_9",
       {item("1", "100.00"), item("1", "100.00", reduced)},
       false,
       {},
       "de",
       "200.00/28.00/228.00 | standard 100.00/19.00 reduced 100.00/9.00"},
      {"oss_fi_today_rate", {item("1", "100.00")}, false, {}, "FI", "100.00/25.50/125.50 | standard 100.00/25.50"},
      {"oss_unknown_country_dutch_rate",
       {item("1", "100.00")},
       false,
       {},
       "Germany",
       "100.00/21.00/121.00 | standard 100.00/21.00"},

      {"text_line_adds_empty_group",
       {item("1", "100.00"), text_line(exempt)},
       false,
       {},
       {},
       "100.00/21.00/121.00 | standard 100.00/21.00 exempt 0/0"},
      {"exempt_no_vat", {item("1", "100.00", exempt)}, false, {}, {}, "100.00/0/100.00 | exempt 100.00/0"},
      {"reverse_incl_no_vat", {item("1", "100.00", reverse)}, true, {}, {}, "100.00/0/100.00 | reverse 100.00/0"},
      {"zero_rate_incl", {item("1", "10.00", zero)}, true, {}, {}, "10.00/0/10.00 | zero 10.00/0"},
      {"groups_in_first_occurrence_order",
       {item("1", "1.00", reduced), item("1", "1.00"), item("1", "1.00", reduced)},
       false,
       {},
       {},
       "3.00/0.39/3.39 | reduced 2.00/0.18 standard 1.00/0.21"},
      {"empty_list", {}, false, {}, {}, "0/0/0 |"},

      {"quantity_trimmed", {item(" 1.5\u00a0", "2")}, false, {}, {}, "3.0/0.63/3.63 | standard 3.0/0.63"},
      {"quantity_separator", {item("1_000", "1")}, false, {}, {}, "1000/210/1210 | standard 1000/210"},
      {"quantity_scientific", {item("1.5e2", "1")}, false, {}, {}, "150/31.5/181.5 | standard 150/31.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(compute_totals(c.lines, c.include_vat, c.discount, c.country)), c.expected);
  }
}

TEST(Totals, DocumentFormsUseTheDocumentsFields) {
  Invoice doc;
  doc.relation_id = "000001";
  doc.lines = {item("1", "100.00"), item("1", "50.00", VatTreatment::reduced)};
  doc.discount_pct = "10";
  EXPECT_EQ(render(document_totals(doc)), "135.00/22.95/157.95 | standard 90.00/18.90 reduced 45.00/4.05");
  // The discount amount is what the net lost: 150.00 - 135.00.
  EXPECT_EQ(document_discount_amount(doc).to_string(), "15.00");

  doc.lines = {item("1", "121.00")};
  // Without this reset the 10% would carry over into the second document and change its totals.
  doc.discount_pct.reset();
  doc.oss_country = "hu";
  doc.prices_include_vat = true;
  EXPECT_EQ(render(document_totals(doc)), "95.28/25.72/121.00 | standard 95.28/25.72");
  EXPECT_TRUE(document_discount_amount(doc).is_zero());
}

TEST(Totals, LineAmountsOfOneLine) {
  // 2 x 12.50 less 15% is 21.25, and 21% of that is 4.4625, rounded to 4.46.
  const LineAmounts a = line_amounts(item("2", "12.50", VatTreatment::standard, "15"), false, std::nullopt);
  EXPECT_EQ(a.net.to_string(), "21.25");
  EXPECT_EQ(a.vat.to_string(), "4.46");
  const LineAmounts t = line_amounts(text_line(VatTreatment::standard), false, "de");
  EXPECT_TRUE(t.net.is_zero() && t.vat.is_zero());
}

struct RefusalCase {
  const char* name;
  std::vector<InvoiceLine> lines;
  std::optional<std::string_view> discount;
  const char* key;
};

TEST(Totals, Refusals) {
  // Lines are judged in order and within a line the quantity comes before the price; the document
  // discount follows after the lines. The long number is 2^96 - 1: it is accepted as a quantity,
  // but times 10 it no longer fits, and the key then names the price. In sum_beyond_range each
  // line fits alone and the addition fails; exempt lines keep VAT out of it. A blank line discount
  // is refused, although a blank document discount counts as none.
  const RefusalCase cases[] = {
      {"decimal_comma", {item("1,5", "1")}, {}, "error.invoice.invalid_quantity"},
      {"empty_quantity", {item("", "1")}, {}, "error.invoice.invalid_quantity"},
      {"price_letters", {item("1", "abc")}, {}, "error.invoice.invalid_price"},
      {"quantity_checked_before_price", {item("x", "y")}, {}, "error.invoice.invalid_quantity"},
      {"blank_line_discount", {item("1", "1", VatTreatment::standard, " ")}, {}, "error.invoice.invalid_discount"},
      {"first_faulty_line_wins",
       {item("1", "1"), item("1", "bad"), item("bad", "1")},
       {},
       "error.invoice.invalid_price"},
      {"document_discount_above_100", {item("1", "1")}, "100.01", "error.invoice.invalid_discount"},
      {"document_discount_negative", {item("1", "1")}, "-1", "error.invoice.invalid_discount"},
      {"document_discount_letters", {item("1", "1")}, "ten", "error.invoice.invalid_discount"},
      {"line_refused_before_document_discount", {item("bad", "1")}, "-1", "error.invoice.invalid_quantity"},
      {"amount_beyond_range", {item("79228162514264337593543950335", "10")}, {}, "error.invoice.invalid_price"},
      {"sum_beyond_range",
       {item("79228162514264337593543950335", "1", VatTreatment::exempt),
        item("79228162514264337593543950335", "1", VatTreatment::exempt)},
       {},
       "error.invoice.invalid_price"},

      {"text_line_numbers_ignored", {text_line(VatTreatment::standard, "1,5")}, {}, "accepted"},
      {"document_discount_bounds_accepted", {item("1", "1")}, "0", "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_key([&] { compute_totals(c.lines, false, c.discount, std::nullopt); }), c.key);
  }
}

struct RateCase {
  const char* name;
  std::vector<InvoiceLine> lines;
  std::optional<std::string> discount = std::nullopt;
  std::optional<std::string> country = std::nullopt;
  const char* expected;  // "rate:vat ...", lowest rate first, the texts the sums produce
};

TEST(Totals, VatByRateAddsUpToTheDocumentsVat) {
  using enum VatTreatment;
  // Amounts are rounded per treatment: 3 x 9.99 = 29.97, and 9% of that is 2.6973, so 2.70. A zero
  // rate is still a rate and gives 0:0, while exempt and reverse have none and leave no entry. A
  // text line adds no entry either, although it does open a group in the totals.
  const RateCase cases[] = {
      {"one rate", {item("2", "60")}, {}, {}, "21:25.2"},
      {"two rates ascending", {item("1", "100"), item("3", "9.99", reduced)}, {}, {}, "9:2.70 21:21"},
      {"after the document discount", {item("1", "100.00"), item("1", "50.00", reduced)}, "10", {}, "9:4.05 21:18.90"},
      {"zero rate counts", {item("1", "100"), item("1", "40", zero)}, {}, {}, "0:0 21:21"},
      {"exempt and reverse carry no rate",
       {item("1", "100", exempt), item("1", "80", reverse), item("1", "10")},
       {},
       {},
       "21:2.1"},
      {"text line of another rate stays out", {item("1", "10", reduced), text_line(standard)}, {}, {}, "9:0.9"},
      {"one-stop-shop standard rate", {item("1", "100"), item("1", "10", reduced)}, {}, "DE", "9:0.9 19:19"},
      {"only exempt", {item("1", "100", exempt)}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Invoice doc;
    doc.lines = c.lines;
    doc.discount_pct = c.discount;
    doc.oss_country = c.country;
    // Both arguments of vat_by_rate below must belong together, so the totals come from this same
    // document.
    const Totals totals = document_totals(doc);
    std::string text;
    core::Decimal sum;
    for (const RateTotal& entry : vat_by_rate(doc, totals)) {
      text += (text.empty() ? "" : " ") + entry.rate.to_string() + ":" + entry.vat.to_string();
      sum += entry.vat;
    }
    EXPECT_EQ(text, c.expected);
    // Leaving out treatments without a rate must not lose any VAT; with only exempt lines both
    // sides are zero.
    EXPECT_EQ(sum, totals.vat);
  }
}

TEST(ValidateDocument, RefusesInOrder) {
  Invoice doc;
  // White space beyond ASCII counts as blank too, so this is the same as having no relation.
  doc.relation_id = " \u3000";
  EXPECT_EQ(refusal_key([&] { validate_document(doc); }), "error.invoice.no_relation");
  doc.relation_id = "000001";
  EXPECT_EQ(refusal_key([&] { validate_document(doc); }), "error.invoice.no_lines");
  doc.lines = {item("bad", "1")};
  doc.discount_pct = "101";
  // The document discount is judged before the lines here, after them in the totals.
  EXPECT_EQ(refusal_key([&] { validate_document(doc); }), "error.invoice.invalid_discount");
  EXPECT_EQ(refusal_key([&] { document_totals(doc); }), "error.invoice.invalid_quantity");
  // An empty discount means none and passes, which lets the check go on to the faulty quantity.
  doc.discount_pct = "";
  EXPECT_EQ(refusal_key([&] { validate_document(doc); }), "error.invoice.invalid_quantity");
  doc.lines = {item("1", "1")};
  EXPECT_EQ(refusal_key([&] { validate_document(doc); }), "accepted");
}

}  // namespace
}  // namespace kestrune::domain
