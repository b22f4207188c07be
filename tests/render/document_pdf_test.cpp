// The built-in document layout, read back from the PDF: what stands where, on which page.
#include "render/document_pdf.hpp"

#include <functional>
#include <sstream>
#include <thread>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "pdf_reader.hpp"
#include "support/sample_document_view.hpp"

namespace kestrune::render {
namespace {

using core::Decimal;
using domain::DocKind;
using domain::DocLang;
using domain::LineType;
using namespace testing;

Decimal dec(const char* text) { return *Decimal::parse(text); }

// The sample invoice's addressee block starts at 220 mm, its table header lies at 190.5 mm and
// its first row at 183.5 mm.
using test::sample_document_view;
using test::sample_item_line;

// A PNG of one colour, w x h pixels.
std::string png(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  // cairo takes a plain function pointer, so the lambda captures nothing and reaches out through
  // the closure argument. The bytes may come in several pieces, which is why they are appended.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// A w x h JPEG of the same colour, made by poppler from a red PDF page of that size.
std::string jpeg(int w, int h) {
  std::string page;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &page, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The end of the PDF is written only when the surface is finished. The context also holds a
  // reference to it, so both have to be released before page is read.
  cairo_surface_destroy(s);
  TempPdf file(page);
  // At 72 dpi one point becomes one pixel, which gives w x h pixels. With no output name pdftoppm
  // writes to standard output, and its messages are discarded so they cannot mix with the image
  // bytes.
  return run_tool("pdftoppm -jpeg -singlefile -r 72 '" + file.path() + "' 2>/dev/null");
}

const Pixel kRed{255, 0, 0};
const Pixel kAccent{0x25, 0x63, 0xEB};
const Pixel kBlack{0, 0, 0};

// One row of the layout test: adjust changes the sample view and the default style, and present
// lists page, x and y in mm from the bottom left, and the text read back there. Blanks are read
// back singly, so the drawn "USD  145,20" is listed with one while x_to_end_at measures it with
// two.
struct DocumentCase {
  const char* name;
  std::function<void(DocumentView&, PdfStyle&)> adjust;
  std::vector<PlacedText> present;
  std::vector<std::string> absent = {};  // cell texts found on no page
  int pages = 1;
};

const DocumentCase kCases[] = {
    {"invoice_nl",
     [](DocumentView&, PdfStyle&) {},
     {{1, 20, 285, "Bakkerij Jansen"},
      {1, 20, 279, "Dorpsstraat 1"},
      {1, 20, 262.2, "info@jansen.nl"},
      {1, 130, 250, "Factuur"},
      {1, 130, 242, "Factuurnummer: 2025-0001"},
      {1, 130, 237, "Factuurdatum: 2025-03-01"},
      {1, 130, 232, "Vervaldatum: 2025-03-31"},
      {1, 20, 220, "Aan:"},
      {1, 20, 215, "Klant BV"},
      {1, 20, 201, "BTW: NL009876543B01"},
      {1, 20, 190.5, "Omschrijving"},
      {1, 110, 190.5, "Aantal"},
      {1, 130, 190.5, "Prijs"},
      {1, 155, 190.5, "Btw"},
      {1, 172, 190.5, "Bedrag"},
      {1, 20, 183.5, "Consultancy (uur)"},
      {1, 110, 183.5, "2"},
      {1, 130, 183.5, "€ 60,00"},
      {1, 155, 183.5, "21%"},
      {1, 172, 183.5, "€ 120,00"},
      {1, 155, 171.5, "Subtotaal"},
      {1, 172, 171.5, "€ 120,00"},
      {1, 155, 166.5, "Btw"},
      {1, 172, 166.5, "€ 25,20"},
      {1, 155, 161.5, "Totaal"},
      {1, 172, 161.5, "€ 145,20"},
      {1, 20, 151.5, "Gelieve te betalen vóór 2025-03-31."}},
     {"Referentie", "Korting"}},
    {"quote_nl",
     [](DocumentView& v, PdfStyle&) { v.kind = DocKind::quote; },
     {{1, 130, 250, "Offerte"}, {1, 130, 242, "Factuurnummer: 2025-0001"}}},
    {"order_nl",
     [](DocumentView& v, PdfStyle&) { v.kind = DocKind::order; },
     {{1, x_to_end_at("Opdrachtbevestiging", 20, true, 195), 250, "Opdrachtbevestiging"},
      {1, 20, 151.5, "Gelieve te betalen vóór 2025-03-31."}}},
    {"credit_note_nl",
     [](DocumentView& v, PdfStyle&) { v.kind = DocKind::credit_note, v.credited_invoice = "2025-0007"; },
     {{1, 130, 250, "Creditnota"}, {1, 130, 232, "Vervaldatum: 2025-03-31"}, {1, 130, 222, "Bij factuur: 2025-0007"}},
     {"Gelieve te betalen vóór"}},
    {"quote_en",
     [](DocumentView& v, PdfStyle&) { v.kind = DocKind::quote, v.lang = DocLang::en; },
     {{1, 130, 250, "Quote"},
      {1, 130, 242, "Invoice number: 2025-0001"},
      {1, 20, 220, "To:"},
      {1, 110, 190.5, "Qty"},
      {1, 155, 161.5, "Total"}},
     {"Please pay before"}},
    {"invoice_de",
     [](DocumentView& v, PdfStyle&) { v.lang = DocLang::de; },
     {{1, 130, 250, "Rechnung"},
      {1, 130, 237, "Rechnungsdatum: 2025-03-01"},
      {1, 20, 220, "An:"},
      {1, 155, 190.5, "USt."},
      {1, x_to_end_at("Zwischensumme", 9, false, 170), 171.5, "Zwischensumme"},
      {1, 155, 161.5, "Gesamt"}}},
    {"credit_note_fr",
     [](DocumentView& v, PdfStyle&) {
       // The rows beside the title have fixed places: with no reference, 227 stays empty and the
       // credited invoice still stands at 222. A credit note asks for no payment, so the due date
       // is shown but no payment line.
       v.kind = DocKind::credit_note, v.lang = DocLang::fr, v.credited_invoice = "2025-0007";
     },
     {{1, 130, 250, "Avoir"},
      {1, 130, 242, "Numéro de facture: 2025-0001"},
      {1, 130, 232, "Échéance: 2025-03-31"},
      {1, 130, 222, "Pour la facture: 2025-0007"},
      {1, 20, 220, "À:"},
      {1, 110, 190.5, "Qté"}},
     {"À payer avant le"}},

    {"paid_invoice_nl_says_it_is_paid",
     [](DocumentView& v, PdfStyle&) { v.paid = true; },
     {{1, 130, 232, "Vervaldatum: 2025-03-31"}, {1, 20, 151.5, "Voldaan"}},
     {"Gelieve te betalen vóór"}},
    {"paid_order_en",
     [](DocumentView& v, PdfStyle&) { v.paid = true, v.kind = DocKind::order, v.lang = DocLang::en; },
     {{1, 20, 151.5, "Paid"}},
     {"Please pay before"}},
    {"paid_invoice_de",
     [](DocumentView& v, PdfStyle&) { v.paid = true, v.lang = DocLang::de; },
     {{1, 20, 151.5, "Bezahlt"}},
     {"Bitte zahlen bis"}},
    {"paid_invoice_fr",
     [](DocumentView& v, PdfStyle&) { v.paid = true, v.lang = DocLang::fr; },
     {{1, 20, 151.5, "Payé"}},
     {"À payer avant le"}},
    {"paid_credit_note_keeps_no_payment_line",
     [](DocumentView& v, PdfStyle&) { v.paid = true, v.kind = DocKind::credit_note; },
     {{1, 130, 250, "Creditnota"}},
     {"Voldaan", "Gelieve te betalen vóór"}},

    {"draft_is_numbered_concept",
     [](DocumentView& v, PdfStyle&) { v.number = "CONCEPT"; },
     {{1, 130, 242, "Factuurnummer: CONCEPT"}}},
    {"no_due_date_leaves_reference_at_its_place",
     [](DocumentView& v, PdfStyle&) { v.due_date.reset(), v.reference = "PO-77"; },
     {{1, 130, 227, "Referentie: PO-77"}},
     {"Vervaldatum: 2025-03-31", "Gelieve te betalen vóór 2025-03-31."}},
    {"discount_shows_subtotal_before_it",
     [](DocumentView& v, PdfStyle&) {
       // net is the amount after the discount, so the subtotal row adds it back: 75.00 + 25.00 =
       // 100.00. The extra row moves VAT and total down by 5 mm.
       v.net = dec("75.00"), v.discount = dec("25.00"), v.discount_label = "Korting (25%)";
     },
     {{1, 155, 171.5, "Subtotaal"},
      {1, 172, 171.5, "€ 100,00"},
      {1, x_to_end_at("Korting (25%)", 9, false, 170), 166.5, "Korting (25%)"},
      {1, 172, 166.5, "-€ 25,00"},
      {1, 155, 161.5, "Btw"},
      {1, 155, 156.5, "Totaal"}}},
    {"discount_without_label_reads_korting",
     [](DocumentView& v, PdfStyle&) { v.discount = dec("5"); },
     {{1, 155, 166.5, "Korting"}, {1, 172, 166.5, "-€ 5,00"}}},
    {"vat_per_rate_lowest_first_pushes_the_rest_down",
     [](DocumentView& v, PdfStyle&) {
       // The second item pushes the totals down 5 mm, and the second rate adds a row, 5 mm more.
       // The figures agree: 9% of 30.00 is 2.70, 2.70 + 25.20 = 27.90, and 150.00 + 27.90 =
       // 177.90.
       v.lines.push_back({"Boeken", "1", std::nullopt, dec("30"), "9%", dec("30.00"), LineType::item});
       v.net = dec("150.00"), v.vat = dec("27.90"), v.gross = dec("177.90");
       v.vat_by_rate = {{dec("9"), dec("2.70")}, {dec("21"), dec("25.20")}};
     },
     {{1, 155, 166.5, "Subtotaal"},
      {1, 155, 161.5, "Btw 9%"},
      {1, 172, 161.5, "€ 2,70"},
      {1, 155, 156.5, "Btw 21%"},
      {1, 172, 156.5, "€ 25,20"},
      {1, 155, 151.5, "Totaal"},
      {1, 172, 151.5, "€ 177,90"},
      {1, 20, 141.5, "Gelieve te betalen vóór 2025-03-31."}}},
    {"one_rate_keeps_the_one_vat_row",
     [](DocumentView& v, PdfStyle&) {
       // It takes a second rate before the rates get rows of their own; with one entry the row
       // reads plain Btw.
       v.vat_by_rate = {{dec("21"), dec("25.20")}};
     },
     {{1, 155, 166.5, "Btw"}, {1, 172, 166.5, "€ 25,20"}, {1, 155, 161.5, "Totaal"}},
     {"Btw 21%"}},
    {"reverse_charge_before_kor",
     [](DocumentView& v, PdfStyle&) { v.reverse_charge = true, v.kor = true; },
     {{1, 20, 146.5, "Btw verlegd naar de afnemer."},
      {1, 20, 142.5, "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR)."}}},

    {"currency_eur_in_capitals_is_the_euro_sign",
     [](DocumentView& v, PdfStyle&) { v.lines[0].net = dec("12"); },
     {{1, 172, 183.5, "€ 12,00"}}},
    {"currency_in_small_letters_is_the_code",
     [](DocumentView& v, PdfStyle&) { v.currency = "eur"; },
     {{1, 130, 183.5, "eur 60,00"}, {1, 172, 183.5, "eur 120,00"}}},
    {"currency_usd_is_the_code",
     [](DocumentView& v, PdfStyle&) { v.currency = "USD"; },
     {{1, x_to_end_at("USD  145,20", 10, true, 195), 161.5, "USD 145,20"}}},

    {"text_line_cut_at_96",
     [](DocumentView& v, PdfStyle&) {
       // 100 characters become 95 and an ellipsis, 96 in all, while exactly 96 stay whole. A text
       // line shows no VAT rate even though 21% is set.
       v.lines = {{std::string(100, 'i'), "", std::nullopt, {}, "21%", {}, LineType::text},
                  {std::string(96, 'l'), "", std::nullopt, {}, "21%", {}, LineType::text}};
     },
     {{1, 20, 183.5, std::string(95, 'i') + "…"}, {1, 20, 178.5, std::string(96, 'l')}},
     {"21%"}},
    {"item_line_cut_at_52_unit_included",
     [](DocumentView& v, PdfStyle&) {
       // The unit joins the description before the cut: 48 + " (uur)" is 54 characters, so 51
       // stay, ending in " (u", and the ellipsis makes 52.
       v.lines = {sample_item_line(std::string(48, 'i')), sample_item_line(std::string(60, 'j')),
                  sample_item_line("Koffie")};
       // A missing unit and an empty one both leave out the brackets.
       v.lines[1].unit.reset();
       v.lines[2].unit = "";
     },
     {{1, 20, 183.5, std::string(48, 'i') + " (u…"},
      {1, 20, 178.5, std::string(51, 'j') + "…"},
      {1, 20, 173.5, "Koffie"}}},

    {"page_break_after_32_rows",
     [](DocumentView& v, PdfStyle& s) {
       // Row 32 stands at 183.5 - 31 x 5 = 28.5. Row 33 would come at 23.5 and goes to the top of
       // page 2 instead, so the subtotal lies at 285 - 12 = 273.
       v.lines.assign(33, sample_item_line("Regel"));
       v.lines[31].description = "Regel 32";
       v.lines[32].description = "Regel 33";
       s.footer = "  Bedankt voor uw bestelling  ";
     },
     {{1, 20, 28.5, "Regel 32 (uur)"},
      {2, 20, 285, "Regel 33 (uur)"},
      {2, 155, 273, "Subtotaal"},
      {2, 155, 263, "Totaal"},
      {2, 20, 15, "Bedankt voor uw bestelling"}},
     {},
     2},
    {"footer_of_blanks_draws_nothing", [](DocumentView&, PdfStyle& s) { s.footer = "   "; }, {}, {}},
    {"many_company_lines_push_the_addressee_down",
     [](DocumentView& v, PdfStyle&) { v.company_lines.resize(16, "regel"); },
     // 285 - 6 - 16 x 4.2 = 211.8
     {{1, 20, 211.8, "Aan:"}, {1, 130, 250, "Factuur"}}},
    {"compact_scales_every_advance",
     [](DocumentView&, PdfStyle& s) { s.layout = PdfLayout::compact; },
     // 220 - (5 + 5 + 3 x 4.5 + 6 + 2 + 5) x 0.82
     {{1, 20, 220, "Aan:"},
      {1, 20, 215.9, "Klant BV"},
      {1, 20, 195.81, "Omschrijving"},
      {1, 20, 190.07, "Consultancy (uur)"}}},
};

class DocumentLayout : public ::testing::TestWithParam<DocumentCase> {};

// Writes the adjusted sample, reads the PDF back and has expect_layout compare it with the case. A
// document is in one language, so the three header words counted at the end may together occur
// only once.
TEST_P(DocumentLayout, PlacesEveryText) {
  const DocumentCase& c = GetParam();
  DocumentView view = sample_document_view();
  PdfStyle style;
  c.adjust(view, style);
  const std::string pdf = write_document_pdf(view, style);
  const auto lines = expect_layout(pdf, c.present, c.absent, c.pages);
  SCOPED_TRACE(describe(lines));
  // No header, logo or company block is repeated after a page break; the footer is drawn once.
  EXPECT_EQ(
      count_phrase(lines, "Omschrijving") + count_phrase(lines, "Description") + count_phrase(lines, "Beschreibung"),
      1);
  EXPECT_LE(count_phrase(lines, "Bedankt voor uw bestelling"), 1);
}

// gtest takes only letters, digits and underscores in these names and wants them unique, so the
// name fields must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentLayout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentPdf, EmbedsBothFontsAsSubsetsWithUnicodeMaps) {
  const std::string pdf = write_document_pdf(sample_document_view(), {});
  const std::string fonts = pdf_fonts(pdf);
  // The plus ends the subset tag in front of the font name, and the blank keeps DejaVuSans-Bold
  // from passing for the regular font.
  EXPECT_NE(fonts.find("+DejaVuSans "), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+DejaVuSans-Bold "), std::string::npos) << fonts;
  std::istringstream lines(fonts);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("yes yes yes"), std::string::npos) << line;  // embedded, subset, ToUnicode
  }
  EXPECT_EQ(pdf_info(pdf, "Page size"), "595.276 x 841.89 pts (A4)");
}

// image is a function so that the picture is made while its test runs; jpeg starts pdftoppm, which
// should not happen while globals are set up. An empty box means no red is expected.
struct LogoCase {
  const char* name;
  std::function<std::string()> image;
  int images;
  Raster::Box box;  // mm; the picture's red area
};

const LogoCase kLogos[] = {
    {"png_400_by_200", [] { return png(400, 200); }, 1, {150, 264.5, 195, 287}},
    {"png_200_by_400_reaches_down", [] { return png(200, 400); }, 1, {150, 197, 195, 287}},
    {"square_png_reaches_into_the_title", [] { return png(300, 300); }, 1, {150, 242, 195, 287}},
    {"jpeg_400_by_200", [] { return jpeg(400, 200); }, 1, {150, 264.5, 195, 287}},
    {"damaged_png", [] { return png(400, 200).substr(0, 60); }, 0, {}},
    {"gif", [] { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13); }, 0, {}},
    {"empty", [] { return std::string(); }, 0, {}},
};

class DocumentLogo : public ::testing::TestWithParam<LogoCase> {};

TEST_P(DocumentLogo, IsDrawnTopRightAtWidth45OrLeftOut) {
  const LogoCase& c = GetParam();
  PdfStyle style;
  // image/png is named for the JPEG too, and it must still be drawn: the bytes decide, not the
  // type named here.
  style.logo = PdfLogo{"image/png", c.image()};
  const std::string pdf = write_document_pdf(sample_document_view(), style);
  EXPECT_EQ(image_count(pdf), c.images);
  // The region runs from 140 to 200 mm across and 190 to 295 mm up, enough for the tallest
  // picture, whose bottom is at 197.
  const Raster::Box box = raster(pdf, 1, 140, 190, 60, 105).box_of(kRed, 40);
  EXPECT_NEAR(box.left, c.box.left, 0.25);
  EXPECT_NEAR(box.right, c.box.right, 0.25);
  EXPECT_NEAR(box.bottom, c.box.bottom, 0.25);
  EXPECT_NEAR(box.top, c.box.top, 0.25);
  // The text around it is drawn either way.
  EXPECT_TRUE(starts_with_words(text_from(read_lines(pdf), 1, 130, 242), "Factuurnummer:"));
}

INSTANTIATE_TEST_SUITE_P(Logos, DocumentLogo, ::testing::ValuesIn(kLogos),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColourCase {
  PdfLayout layout;
  bool accent;
  double rule_y;  // the rule under the table header: 220 - (29.5 + 2) x scale
};

TEST(DocumentPdf, AccentColourOnlyInLayoutsThatUseIt) {
  const ColourCase cases[] = {{PdfLayout::modern, true, 188.5},
                              {PdfLayout::compact, true, 194.17},
                              {PdfLayout::ruim, true, 180.625},
                              {PdfLayout::klassiek, false, 188.5},
                              {PdfLayout::strak, false, 194.17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.layout));
    PdfStyle style;
    style.layout = c.layout;
    const std::string pdf = write_document_pdf(sample_document_view(), style);
    // Title, header and the rule under it; then the number row, which is black in every layout.
    const Raster title = raster(pdf, 1, 128, 248, 40, 9);
    const Raster table_head = raster(pdf, 1, 18, c.rule_y - 1, 175, 7);
    const Raster number_row = raster(pdf, 1, 128, 240.5, 60, 4.5);
    EXPECT_EQ(title.has(kAccent, 10), c.accent);
    EXPECT_EQ(title.has(kBlack, 10), !c.accent);
    EXPECT_EQ(table_head.has(kAccent, 10), c.accent);
    EXPECT_FALSE(number_row.has(kAccent, 10));
    EXPECT_TRUE(number_row.has(kBlack, 10));
    // The rule under the header, between the column titles: one point wide, not cairo's two.
    const Raster::Box rule = raster(pdf, 1, 60, c.rule_y - 1, 40, 2).box_of(c.accent ? kAccent : kBlack, 10);
    // One point is 25.4 / 72 = 0.35 mm; two would be 0.71 and fall outside the tolerance.
    EXPECT_NEAR(rule.top - rule.bottom, 0.35, 0.11);
    EXPECT_NEAR(rule.bottom + (rule.top - rule.bottom) / 2, c.rule_y, 0.15);
  }
}

TEST(DocumentPdf, RendersOnManyThreadsAtOnceAlike) {
  const DocumentView view = sample_document_view();
  PdfStyle style;
  style.logo = PdfLogo{"image/png", png(40, 20)};
  const std::string alone = write_document_pdf(view, style);
  // The vector has its full size before the first thread starts, so the references to its elements
  // stay valid.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // result is itself a reference, so the capture leads to the vector element and outlives the
    // loop pass. view and style are only read, and each thread writes its own element.
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) result = write_document_pdf(view, style);
    });
  }
  for (auto& t : threads) t.join();
  const std::string expected = describe(read_lines(alone));
  for (const auto& result : results) {
    EXPECT_EQ(result.size(), alone.size());
    EXPECT_EQ(describe(read_lines(result)), expected);
  }
}

}  // namespace
}  // namespace kestrune::render
