/*
 * Tests the documents that are built out of existing invoices: a converted copy, a deposit over a
 * percentage of the net, and a collection of several sources. The helpers at the top build small
 * sources whose amounts can be checked by hand, and render_lines flattens a result to one string
 * so that numbering, text, price and VAT are compared together. Refusals are compared by error key
 * through refusal_key. Today's date is passed in as kToday, so results don't depend on the clock.
 */
#include "domain/derived_documents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_error.hpp"

namespace kestrune::domain {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// Lies well after the issue date that source() sets, so a test can tell whether a document took
// today's date or its source's.
constexpr year_month_day kToday{2026y, std::chrono::May, 4d};

// The quantity is 1, so before discount and VAT the net of a line equals its price, which keeps
// the expected amounts easy to derive.
InvoiceLine item(std::string price, VatTreatment vat = VatTreatment::standard) {
  InvoiceLine line;
  line.description = "x";
  line.quantity = "1";
  line.unit_price = std::move(price);
  line.vat = vat;
  return line;
}

// Price and quantity are empty texts, so code that read them as numbers would fail on this line;
// text lines have to be told apart by line_type.
InvoiceLine text_line(VatTreatment vat = VatTreatment::standard) {
  InvoiceLine line = item("", vat);
  line.line_type = LineType::text;
  line.quantity = "";
  return line;
}

// Passing nullopt as the number gives an unnumbered document, for which derived texts fall back to
// the id doc-1.
Invoice source(std::vector<InvoiceLine> lines, std::optional<std::string> number = "2024-0007") {
  Invoice doc;
  doc.company_id = "default";
  doc.id = "doc-1";
  doc.number = std::move(number);
  doc.relation_id = "000001";
  doc.issue_date = year_month_day{2024y, std::chrono::November, 30d};
  doc.status = InvoiceStatus::sent;
  // Numbers lines from 1 by position and overwrites what the caller set. A test that wants another
  // line_nr must change it afterwards.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].line_nr = static_cast<std::int64_t>(i) + 1;
  doc.lines = std::move(lines);
  return doc;
}

// Returns accepted when nothing is thrown, so a missing refusal appears as a plain mismatch of
// texts. Exceptions other than ApiError pass through and fail the test.
std::string refusal_key(auto&& run) {
  try {
    run();
  } catch (const core::ApiError& e) {
    return e.error_key();
  }
  return "accepted";
}

// "description = price vat; ..." of the lines.
std::string render_lines(const Invoice& doc) {
  std::string out;
  for (const auto& line : doc.lines) {
    if (!out.empty()) out += "; ";
    out += std::to_string(line.line_nr) + " " + line.description + " = " + line.unit_price + " " +
           std::string(word(line.vat));
  }
  return out;
}

// An absent, miscased, padded or unknown word is not an error but falls back to invoice; credit
// alone is not short for credit_note.
TEST(ConversionTarget, OnlyTheExactWordsChooseAnotherKind) {
  const struct {
    std::optional<std::string> to;
    DocKind expected;
  } cases[] = {
      {std::nullopt, DocKind::invoice},      {"", DocKind::invoice},       {"Quote", DocKind::invoice},
      {" quote", DocKind::invoice},          {"quote", DocKind::quote},    {"order", DocKind::order},
      {"credit_note", DocKind::credit_note}, {"credit", DocKind::invoice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to.value_or("(absent)"));
    EXPECT_EQ(conversion_target(c.to), c.expected);
  }
}

TEST(ConvertedDocument, CopiesEverythingButIdentityKindAndStatus) {
  Invoice src = source({item("10"), text_line()});
  src.due_date = year_month_day{2024y, std::chrono::December, 30d};
  src.currency = "USD";
  src.reference = "PO-1";
  src.notes = "n";
  src.discount_pct = "5";
  src.oss_country = "DE";
  src.prices_include_vat = true;
  // Breaks the 1, 2 numbering on purpose: the copy must keep 7, so a conversion that renumbered
  // the lines would fail.
  src.lines[1].line_nr = 7;

  const Invoice copy = converted_document(src, DocKind::credit_note);
  // Starting from the whole source and changing just the fields that may differ makes the
  // comparison cover the rest of Invoice too, including dates, notes and lines.
  Invoice expected = src;
  expected.id = "";
  expected.kind = DocKind::credit_note;
  expected.number.reset();
  expected.source_id = "doc-1";
  expected.status = InvoiceStatus::draft;
  EXPECT_EQ(copy, expected);
}

TEST(DepositPct, ReadsPlainPercentagesAboveZeroUpToHundred) {
  // The bounds are zero excluded and 100 included, so 0.01 passes and 100.01 does not. Outer
  // spaces are trimmed, but a percent sign, a decimal comma and an exponent are refused.
  const struct {
    std::optional<std::string> text;
    const char* expected;  // the value's text, or the refusal
  } cases[] = {
      {"30", "30"},
      {" 25 ", "25"},
      {"100", "100"},
      {"12.50", "12.50"},
      {"0.01", "0.01"},

      {"0", "error.deposit.invalid_pct"},
      {"-5", "error.deposit.invalid_pct"},
      {"100.01", "error.deposit.invalid_pct"},
      {"25%", "error.deposit.invalid_pct"},
      {"25,5", "error.deposit.invalid_pct"},
      {"", "error.deposit.invalid_pct"},
      {"  ", "error.deposit.invalid_pct"},
      {std::nullopt, "error.deposit.invalid_pct"},
      {"1e1", "error.deposit.invalid_pct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    std::string got;
    try {
      // Comparing the text rather than the value also checks that 12.50 keeps its trailing zero;
      // dropping it is left to the deposit's description.
      got = parse_deposit_pct(c.text).to_string();
    } catch (const core::ApiError& e) {
      got = e.error_key();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DepositDocument, LinesPerVatGroup) {
  using enum VatTreatment;
  // Net amounts are summed per VAT treatment, then the percentage is applied and rounded to cents,
  // half to even. In the row with two groups, standard is 100 + 10 = 110, and 30% of it is 33.
  // Half of 100.05 is 50.025 and becomes 50.02, while half of 100.15 is 50.075 and becomes 50.08.
  // The VAT word is added to the description once the source has more than one group, even if a
  // group is not billed, as with the text line or the negative amount.
  const struct {
    const char* name;
    std::vector<InvoiceLine> lines;
    const char* pct;
    const char* expected;
  } cases[] = {
      {"single_group_no_suffix",
       {item("100", reduced), item("50", reduced)},
       "30",
       "1 Termijn 30% van 2024-0007 = 45 reduced"},
      {"pct_trailing_zeros_dropped", {item("100", reduced)}, "12.50", "1 Termijn 12.5% van 2024-0007 = 12.50 reduced"},
      {"groups_in_first_occurrence_order",
       {item("100", standard), item("200", reduced), item("10", standard)},
       "30",
       "1 Termijn 30% van 2024-0007 (standard) = 33 standard; 2 Termijn 30% van 2024-0007 (reduced) = 60 reduced"},
      {"text_line_makes_a_second_group",
       {text_line(standard), item("100", reduced)},
       "10",
       "1 Termijn 10% van 2024-0007 (reduced) = 10 reduced"},
      {"negative_group_skipped_lines_renumbered",
       {item("-100", standard), item("100", zero)},
       "50",
       "1 Termijn 50% van 2024-0007 (zero) = 50 zero"},
      {"full_net_at_hundred", {item("19.99", exempt)}, "100", "1 Termijn 100% van 2024-0007 = 19.99 exempt"},

      {"half_to_even_down", {item("100.05", zero)}, "50", "1 Termijn 50% van 2024-0007 = 50.02 zero"},
      {"half_to_even_up", {item("100.15", zero)}, "50", "1 Termijn 50% van 2024-0007 = 50.08 zero"},
      {"ordinary_rounding", {item("1234.56", zero)}, "30", "1 Termijn 30% van 2024-0007 = 370.37 zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Invoice deposit = deposit_document(source(c.lines), parse_deposit_pct(c.pct), kToday);
    EXPECT_EQ(render_lines(deposit), c.expected);
  }
}

TEST(DepositDocument, HeaderFields) {
  // Fills the optional header fields with values, so that each one the deposit must drop, such as
  // notes or the OSS country, would be noticed if it were carried over.
  Invoice src = source({item("100")}, std::nullopt);
  src.kind = DocKind::quote;
  src.currency = "GBP";
  src.reference = "R";
  src.notes = "n";
  src.discount_pct = "10";
  src.oss_country = "BE";
  src.prices_include_vat = true;
  src.due_date = kToday;

  // The percentage goes in as a Decimal here, without parse_deposit_pct.
  const Invoice deposit = deposit_document(src, core::Decimal::from_int(50), kToday);
  EXPECT_EQ(deposit.kind, DocKind::invoice);
  EXPECT_EQ(deposit.id, "");
  EXPECT_EQ(deposit.company_id, "default");
  EXPECT_EQ(deposit.source_id, "doc-1");
  EXPECT_EQ(deposit.relation_id, "000001");
  EXPECT_EQ(deposit.issue_date, kToday);
  EXPECT_EQ(deposit.due_date, std::nullopt);
  EXPECT_EQ(deposit.currency, "GBP");
  EXPECT_EQ(deposit.reference, "R");
  EXPECT_EQ(deposit.notes, std::nullopt);
  EXPECT_EQ(deposit.discount_pct, std::nullopt);
  EXPECT_EQ(deposit.oss_country, std::nullopt);
  EXPECT_FALSE(deposit.prices_include_vat);
  EXPECT_EQ(deposit.status, InvoiceStatus::draft);
  // Unnumbered source: labelled by its id; the net is taken after its 10 % discount and with
  // the VAT taken out of the prices.
  ASSERT_EQ(deposit.lines.size(), 1u);
  EXPECT_EQ(deposit.lines[0].description, "Termijn 50% van doc-1");
  // 100 less the 10% discount is 90, which without 21% VAT is 74.38, and half of that is 37.19.
  // The discount and the VAT flag are already worked into this price, so the deposit must not
  // carry them as well or they would count twice.
  EXPECT_EQ(deposit.lines[0].unit_price, "37.19");
  EXPECT_EQ(deposit.lines[0].quantity, "1");
  EXPECT_EQ(deposit.lines[0].line_type, LineType::item);
  EXPECT_EQ(deposit.lines[0].unit, std::nullopt);
}

TEST(DepositDocument, Refusals) {
  using enum VatTreatment;
  // Has a billable line of 100, so the document kind is the only reason left to refuse it.
  Invoice credit = source({item("100")});
  credit.kind = DocKind::credit_note;
  Invoice bad_line = source({item("abc")});
  // The percentages can all be read, so the keys come from deposit_document. For rounds_to_zero,
  // 10% of 0.01 is 0.001, which rounds to nothing and leaves no line to bill.
  const struct {
    const char* name;
    Invoice src;
    const char* pct;
    const char* expected;
  } cases[] = {
      {"credit_note", credit, "10", "error.deposit.bad_kind"},
      {"no_lines", source({}), "10", "error.deposit.nothing_to_bill"},
      {"only_negative", source({item("-5")}), "10", "error.deposit.nothing_to_bill"},
      {"rounds_to_zero", source({item("0.01", zero)}), "10", "error.deposit.nothing_to_bill"},
      {"unreadable_line", bad_line, "10", "error.invoice.invalid_price"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_key([&] { deposit_document(c.src, parse_deposit_pct(c.pct), kToday); }), c.expected);
  }
}

TEST(Collection, HeadingsAndItemLinesNumberedAcrossSources) {
  Invoice first = source({item("10"), text_line(), item("20", VatTreatment::reduced)});
  first.prices_include_vat = true;
  first.currency = "USD";
  first.discount_pct = "10";
  // Has only a text line, so this source contributes its heading and nothing else.
  Invoice second = source({text_line()}, std::nullopt);
  second.id = "doc-2";
  second.kind = DocKind::quote;
  second.issue_date = kToday;

  Collection collection;
  collection.add(first);
  collection.add(second);
  // Adding the same source again is not filtered out; its heading and items appear a second time.
  collection.add(first);
  const Invoice collected = collection.document("acme", std::nullopt, "2026-06-01", kToday);

  // Each source gives a text line with its number, or its id if it has none, and its issue date,
  // followed by its item lines. The source's own text lines are dropped, and numbering runs on
  // from 1 to 7 across sources instead of restarting.
  EXPECT_EQ(render_lines(collected),
            "1 2024-0007 (2024-11-30) =  standard; 2 x = 10 standard; 3 x = 20 reduced; "
            "4 doc-2 (2026-05-04) =  standard; "
            "5 2024-0007 (2024-11-30) =  standard; 6 x = 10 standard; 7 x = 20 reduced");
  EXPECT_EQ(collected.lines[0].line_type, LineType::text);
  EXPECT_EQ(collected.lines[0].quantity, "");
  EXPECT_EQ(collected.company_id, "acme");
  EXPECT_EQ(collected.kind, DocKind::invoice);
  EXPECT_EQ(collected.relation_id, "000001");
  EXPECT_TRUE(collected.prices_include_vat);
  // The first source is in USD, yet the collected document is in EUR. Its discount is not taken
  // over either.
  EXPECT_EQ(collected.currency, "EUR");
  EXPECT_EQ(collected.discount_pct, std::nullopt);
  EXPECT_EQ(collected.source_id, std::nullopt);
  EXPECT_EQ(collected.issue_date, kToday);
  EXPECT_EQ(collected.due_date, (year_month_day{2026y, std::chrono::June, 1d}));
}

// An issue date that can't be read becomes today and such a due date becomes absent. 14-12-2026
// has its parts in the wrong order, and 2026-13-01 has the right form but no such month.
TEST(Collection, DatesThatDoNotReadAreNotRefused) {
  Collection collection;
  collection.add(source({item("1")}));
  const struct {
    std::optional<std::string> issue, due;
    year_month_day expected_issue;
    std::optional<year_month_day> expected_due;
  } cases[] = {
      {"2025-01-31",
       "2025-02-28",
       {2025y, std::chrono::January, 31d},
       year_month_day{2025y, std::chrono::February, 28d}},
      {"14-12-2026", "2026-13-01", kToday, std::nullopt},
      {"", "", kToday, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue.value_or("(absent)"));
    // One collection produces a document for every row, so document() must leave the gathered
    // lines in place.
    const Invoice doc = collection.document("default", c.issue, c.due, kToday);
    EXPECT_EQ(doc.issue_date, c.expected_issue);
    EXPECT_EQ(doc.due_date, c.expected_due);
  }
}

TEST(Collection, KindIsJudgedBeforeRelation) {
  Invoice other = source({item("1")});
  other.relation_id = "000002";
  // Breaks both rules at once, a wrong kind and another relation, so the key that comes back shows
  // which check runs first.
  Invoice other_credit = other;
  other_credit.kind = DocKind::credit_note;

  Collection collection;
  collection.add(source({item("1")}));
  EXPECT_EQ(refusal_key([&] { collection.add(other_credit); }), "error.collect.bad_kind");
  // The first source set the relation. This refusal also shows that the rejected credit note
  // before it did not replace that relation with its own.
  EXPECT_EQ(refusal_key([&] { collection.add(other); }), "error.collect.mixed_relations");
}

}  // namespace
}  // namespace kestrune::domain
