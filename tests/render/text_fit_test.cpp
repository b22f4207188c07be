// Every text of the built-in PDFs fits: in each kind, language and layout, with long labels and
// amounts of five and seven digits, and in the reminder letters of every level, no two drawn
// texts overlap and none leaves the page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/dunning_charges.hpp"
#include "domain/dunning_decision.hpp"
#include "domain/reminder_text.hpp"
#include "render/document_pdf.hpp"
#include "render/letter_pdf.hpp"

namespace kestrune::render {
namespace {

using core::Decimal;
using domain::DocKind;
using domain::DocLang;
using domain::LineType;

// The text must be a valid decimal literal: the parse result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Page size in millimetres (A4 portrait), the unit and scale in which the text boxes report their
// edges.
constexpr float kPageWidth = 210.0f;
constexpr float kPageHeight = 297.0f;
constexpr DocKind kKinds[] = {DocKind::invoice, DocKind::quote, DocKind::order, DocKind::credit_note};
constexpr DocLang kLangs[] = {DocLang::nl, DocLang::en, DocLang::de, DocLang::fr};
// The test loops run over these hand-written arrays, so a new layout, kind or language gets no
// coverage until it is added here.
constexpr PdfLayout kLayouts[] = {PdfLayout::modern, PdfLayout::klassiek, PdfLayout::compact, PdfLayout::ruim,
                                  PdfLayout::strak};

constexpr const char* kCompany = "Groothandel Van der Veen-Mulder B.V.";
std::vector<std::string> company_lines() {
  return {"Industrieweg 114-116", "1234 AB Utrecht",          "BTW: NL001234567B01",
          "KvK: 12345678",        "IBAN: NL91ABNA0417164300", "administratie@vanderveen-mulder.nl"};
}

// The footer repeats the long company name, so it takes part in the overlap check as well. Fields
// not set here keep their defaults.
PdfStyle style_of(PdfLayout layout) {
  PdfStyle style;
  style.layout = layout;
  style.footer = std::string(kCompany) + " - betaling binnen 30 dagen";
  return style;
}

// Gives the page, the horizontal span, the vertical span and the text, enough to find a failing
// box on the page without rendering it.
std::string describe(const TextBox& b) {
  return fmt::format("p{} [{:.2f}..{:.2f}] x [{:.2f}..{:.2f}] \"{}\"", b.page, b.left, b.right, b.bottom, b.top,
                     b.text);
}

void expect_apart_and_on_the_page(const std::vector<TextBox>& boxes) {
  // A writer that recorded no boxes would pass the loops below without a single check. The
  // assertion ends this helper only; the calling test goes on with its next combination.
  ASSERT_FALSE(boxes.empty());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TextBox& a = boxes[i];
    EXPECT_TRUE(a.left >= 0 && a.right <= kPageWidth && a.bottom >= 0 && a.top <= kPageHeight)
        << "off the page: " << describe(a);
    // Starting at i + 1 compares each pair once and no box with itself.
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const TextBox& b = boxes[j];
      // Boxes overlap when they share a page and both their horizontal and vertical spans
      // intersect. The comparisons are strict, so boxes that merely touch pass: one ending at 108
      // and another starting at 108 are apart. Bottom is the smaller value, so y grows upwards.
      const bool overlap =
          a.page == b.page && a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
      EXPECT_FALSE(overlap) << describe(a) << " overlaps " << describe(b);
    }
  }
}

// The unit is fixed to "stuk", which is drawn in parentheses after the description and so adds to
// the width of that cell.
DisplayLine item(std::string description, const char* quantity, const char* price, const char* vat_label,
                 const char* net) {
  return {std::move(description), quantity, std::string("stuk"), dec(price), vat_label, dec(net), LineType::item};
}

// Long labels everywhere the layout has them, and amounts of five and seven digits in every
// column that shows amounts.
DocumentView long_document(DocKind kind, DocLang lang) {
  DocumentView view;
  view.kind = kind;
  view.lang = lang;
  view.number = "2025-000123";
  view.issue_date = "2025-03-01";
  view.due_date = "2025-03-31";
  view.reference = "Raamcontract PO-2025-0077";
  view.currency = "EUR";
  view.company_name = kCompany;
  view.company_lines = company_lines();
  view.relation_name = "Stichting Woonzorg Noord";
  view.relation_lines = {"Postbus 12345", "5678 CD Zwolle", "BTW: NL009876543B01"};
  // The sixty W's are far too wide for the description column and force a cut;
  // CutDescriptionEndsBeforeTheQuantityColumn finds that line by its leading "WW". The text line
  // has no price or net, so a row without amounts is laid out between rows that have them.
  view.lines = {
      item("Onderhoud en reparatie koel- en vriesinstallaties", "100", "12345.67", "21%", "1234567.00"),
      item(std::string(60, 'W'), "1.5", "99999.99", "verlegd", "149999.99"),
      {"Werkzaamheden maart, locatie Zwolle-Zuid", "", std::nullopt, {}, "", {}, LineType::text},
      item("Voorrijkosten", "12", "1234.56", "vrij", "14814.72"),
  };
  // The totals are set directly and not computed from the lines, since the tests here look at
  // where texts land and not at what they add up to.
  view.net = dec("1330240.07");
  view.discount = dec("69012.64");
  view.discount_label = "Kortingsregeling vaste klanten (5%)";
  view.vat = dec("275024.79");
  view.gross = dec("1605264.86");
  // Both flags are on together, so that any text either of them adds is measured alongside the
  // rest.
  view.reverse_charge = true;
  view.kor = true;
  return view;
}

// Five layouts, four kinds and four languages give 80 documents, each with its own list of boxes,
// so texts of different documents are never compared.
TEST(TextFit, DocumentsOfEveryKindLanguageAndLayout) {
  for (const PdfLayout layout : kLayouts) {
    const PdfStyle style = style_of(layout);
    for (const DocKind kind : kKinds) {
      for (const DocLang lang : kLangs) {
        // The checks fail inside a shared helper, so the trace is what tells which combination was
        // being drawn.
        SCOPED_TRACE(fmt::format("layout {} kind {} lang {}", int(layout), int(kind), int(lang)));
        std::vector<TextBox> boxes;
        write_document_pdf(long_document(kind, lang), style, &boxes);
        expect_apart_and_on_the_page(boxes);
      }
    }
  }
}

TEST(TextFit, CutDescriptionEndsBeforeTheQuantityColumn) {
  std::vector<TextBox> boxes;
  write_document_pdf(long_document(DocKind::invoice, DocLang::nl), {}, &boxes);
  const auto cut = std::find_if(boxes.begin(), boxes.end(), [](const TextBox& b) { return b.text.starts_with("WW"); });
  ASSERT_NE(cut, boxes.end());
  EXPECT_TRUE(cut->text.ends_with("…")) << cut->text;
  // Sizes are in bytes and the ellipsis takes three in UTF-8, so at most 48 W's may remain of the
  // 60.
  EXPECT_LT(cut->text.size(), 52u);
  // The quantity column starts at 110 mm, and 108 leaves the 2 mm gap before it.
  EXPECT_LE(cut->right, 108.0f);
  // One more character would have reached past the gap.
  const std::string longer = std::string(cut->text.size() - std::string("…").size() + 1, 'W') + "…";
  // The measured width starts from zero, so the 20 mm left edge is added. Together with the upper
  // bound above, this pins the cut to the longest text that fits; cutting too early fails as well.
  EXPECT_GT(20 + PdfCanvas("€", {}).text_end(longer, 9, false), 108.0f);
}

// Descriptions whose whole cell, the unit in parentheses included, ends in the 2 mm before
// the quantity column or reaches into it, as drawn at 9 pt from 20 mm.
TEST(TextFit, DescriptionWithItsUnitEndsTwoMillimetresBeforeTheQuantity) {
  // The first and third cases make the same visible text, once with the unit added by the writer
  // and once with it typed into the description. A fit that measured the description without its
  // unit would pass the third and fail the others.
  const struct {
    const char* name;
    std::string description;
    std::optional<std::string> unit;
  } cases[] = {
      {"unit_reaches_the_gap", "Maandelijks onderhoudscontract 12 bakfietsen", std::string("maand")},
      {"unit_reaches_the_column", "Maandelijks onderhoudscontract 12 bakfietsen", std::string("maanden")},
      {"no_unit", "Maandelijks onderhoudscontract 12 bakfietsen (maand)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentView view = long_document(DocKind::invoice, DocLang::nl);
    // Replaces the long lines with a single one, so the search below can find just this
    // description.
    view.lines = {{c.description, "12", c.unit, dec("45.00"), "21%", dec("540.00"), LineType::item}};
    std::vector<TextBox> boxes;
    write_document_pdf(view, {}, &boxes);
    const auto cell =
        std::find_if(boxes.begin(), boxes.end(), [](const TextBox& b) { return b.text.starts_with("Maandelijks"); });
    ASSERT_NE(cell, boxes.end());
    EXPECT_LE(cell->right, 108.0f) << describe(*cell);
    // Measures the drawn text afresh at 9 pt, so a box that reports a narrower right edge than its
    // text really has is still caught.
    EXPECT_LE(20 + PdfCanvas("€", {}).text_end(cell->text, 9, false), 108.0f) << describe(*cell);
  }
}

// The built-in letter of each level with its placeholders filled as the reminders fill them.
LetterView level_letter(const domain::DunningLevel& level, DocLang lang) {
  const Decimal outstanding = dec("1234567.89");
  // Costs grow with the level: none at the first, 15 at the second and 6775 from the third on, so
  // the letters show zero, short and longer amounts.
  const Decimal costs = level.ordinal == 1 ? dec("0") : level.ordinal == 2 ? dec("15") : dec("6775");
  const Decimal interest = level.include_interest ? dec("8117.04") : dec("0");
  // With interest, a level past the second comes to 1234567.89 + 6775 + 8117.04 = 1249459.93,
  // still seven digits before the decimals.
  const Decimal total = outstanding + costs + interest;
  const domain::PlaceholderValues values{
      {"klant", "Stichting Woonzorg Noord"},
      {"factuurnummer", "2025-000123"},
      {"factuurdatum", "2025-01-29"},
      {"vervaldatum", "2025-02-28"},
      {"dagen_te_laat", "45"},
      {"openstaand", domain::money_text("EUR", outstanding)},
      {"kosten", domain::money_text("EUR", costs)},
      {"rente", domain::money_text("EUR", interest)},
      {"totaal", domain::money_text("EUR", total)},
      {"niveau", level.name},
      {"kosten_zin", domain::costs_sentence(lang, "EUR", costs + interest)},
  };
  const domain::DunningLetter letter = domain::default_dunning_letter(lang, level.name);
  LetterView view;
  view.company_name = kCompany;
  view.company_lines = company_lines();
  view.relation_name = "Stichting Woonzorg Noord";
  view.relation_lines = {"Postbus 12345", "5678 CD Zwolle"};
  view.date = "2025-04-15";
  // Subject and body are filled from the same values, so both must use the placeholder names
  // listed above.
  view.subject = domain::fill_placeholders(letter.subject, values);
  view.body = domain::fill_placeholders(letter.body, values);
  view.invoice_number = "2025-000123";
  view.invoice_date = "2025-01-29";
  view.due_date = "2025-02-28";
  view.currency = "EUR";
  // The amounts are passed again as numbers, next to the formatted ones in the body, and must stay
  // equal to them.
  view.outstanding = outstanding;
  view.costs = costs;
  view.interest = interest;
  view.total = total;
  view.lang = lang;
  return view;
}

TEST(TextFit, ReminderLettersOfEveryLevelLanguageAndLayout) {
  for (const PdfLayout layout : kLayouts) {
    const PdfStyle style = style_of(layout);
    // The levels come from the built-in defaults, so a level added there is covered without a
    // change here.
    for (const domain::DunningLevel& level : domain::default_dunning_levels("c1")) {
      for (const DocLang lang : kLangs) {
        SCOPED_TRACE(fmt::format("layout {} level {} lang {}", int(layout), level.ordinal, int(lang)));
        std::vector<TextBox> boxes;
        write_letter_pdf(level_letter(level, lang), style, &boxes);
        expect_apart_and_on_the_page(boxes);
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::render
