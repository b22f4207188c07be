// The rules of the drawing layer that need no PDF reader: layout words, accent colours, cutting
// texts, amounts, and where the cursor goes.
#include "render/pdf_canvas.hpp"

#include <gtest/gtest.h>

#include "pdf_reader.hpp"

namespace kestrune::render {
namespace {

TEST(PdfLayoutWords, SelectTheLayout) {
  const struct {
    const char* text;
    PdfLayout layout;
  } cases[] = {
      {"  Klassiek ", PdfLayout::klassiek},
      {"CLASSIC", PdfLayout::klassiek},
      {"Compact", PdfLayout::compact},
      {"RUIM", PdfLayout::ruim},
      {"strak\t", PdfLayout::strak},
      {"modern", PdfLayout::modern},
      {"", PdfLayout::modern},
      {"klassiek2", PdfLayout::modern},
      {"classique", PdfLayout::modern},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pdf_layout(c.text), c.layout) << c.text;
}

TEST(AccentColour, SixHexDigitsAfterTheHashes) {
  const AccentColor fallback{0x25, 0x63, 0xEB};
  const struct {
    const char* text;
    AccentColor color;
  } cases[] = {
      {"#2563eb", fallback},
      {"2563EB", fallback},
      {"##123456", {0x12, 0x34, 0x56}},
      {"  #123456 ", {0x12, 0x34, 0x56}},
      {"#a0B1c2", {0xA0, 0xB1, 0xC2}},

      {"#12345", fallback},
      {"#1234567", fallback},
      {"#GG0000", fallback},
      {"", fallback},
      {"#12 456", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accent_color(c.text), c.color) << c.text;
}

TEST(TruncateText, CountsCharactersNotBytes) {
  const std::string e52(52, 'e');
  const struct {
    std::string text;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {e52, 52, e52},
      {e52 + "f", 52, std::string(51, 'e') + "…"},
      {std::string(51, 'e') + "é", 52, std::string(51, 'e') + "é"},
      {std::string(51, 'e') + "éé", 52, std::string(51, 'e') + "…"},
      {"", 52, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.text, c.n), c.expected) << c.text;
}

TEST(AmountText, EuroSignOnlyForEurInCapitals) {
  const struct {
    const char* currency;
    const char* amount;
    const char* expected;
  } cases[] = {
      {"EUR", "12", "€ 12,00"},        {"eur", "12", "eur  12,00"}, {"USD", "12", "USD  12,00"},
      {"EUR", "1234.5", "€ 1.234,50"}, {"EUR", "-25", "€ -25,00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(amount_text(currency_symbol(c.currency), *core::Decimal::parse(c.amount)), c.expected);
  }
}

TEST(PdfCanvasCursor, AdvanceIsScaledEnsureRoomIsNot) {
  const struct {
    const char* name;
    PdfLayout layout;
    float start;
    bool ensure;  // ensure_room instead of advance
    float d;
    float cursor;
    int pages;
  } cases[] = {
      {"compact advance", PdfLayout::compact, 100, false, 5, 95.9f, 1},
      {"ruim advance", PdfLayout::ruim, 100, false, 5, 93.75f, 1},
      {"below 20 mm begins a page", PdfLayout::modern, 24, false, 5, 285, 2},
      {"down to 20 mm stays", PdfLayout::modern, 25, false, 5, 20, 1},
      {"no room for 6 mm", PdfLayout::modern, 24, true, 6, 285, 2},
      {"room for 4 mm", PdfLayout::modern, 24, true, 4, 24, 1},
      {"ensure_room is not scaled", PdfLayout::ruim, 24, true, 4, 24, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfStyle style;
    style.layout = c.layout;
    PdfCanvas canvas("€", style);
    EXPECT_EQ(canvas.cursor(), 285.0f);
    canvas.set_cursor(c.start);
    if (c.ensure) {
      canvas.ensure_room(c.d);
    } else {
      canvas.advance(c.d);
    }
    EXPECT_NEAR(canvas.cursor(), c.cursor, 1e-4);
    EXPECT_EQ(canvas.page_count(), c.pages);
  }
}

TEST(PdfCanvasTexts, KeepTheirInkBoxAndTheRightMargin) {
  PdfCanvas canvas("€", {});
  canvas.draw_text("Hg", 10, 20, 100, false);
  canvas.draw_text("  ", 10, 20, 90, false);  // nothing to see, no box
  canvas.new_page();
  const std::string wide(30, 'W');
  canvas.draw_text(wide, 10, 150, 80, true);
  const auto& boxes = canvas.drawn_texts();
  ASSERT_EQ(boxes.size(), 2u);
  // The H starts a little right of the pen, its cap stands some 2.6 mm above the baseline and
  // the g descends below it.
  EXPECT_EQ(boxes[0].page, 1);
  EXPECT_GT(boxes[0].left, 20.0f);
  EXPECT_LT(boxes[0].left, 20.5f);
  EXPECT_NEAR(boxes[0].top, 100 + 0.729 * 10 / 2.834646, 0.05);
  EXPECT_LT(boxes[0].bottom, 99.5f);
  EXPECT_GT(boxes[0].right, 20 + canvas.text_end("Hg", 10, false) - 0.5f);
  EXPECT_LE(boxes[0].right, 20 + canvas.text_end("Hg", 10, false));
  // Too wide for its place: it moves left to end at the margin.
  EXPECT_EQ(boxes[1].page, 2);
  EXPECT_GT(boxes[1].right, PdfCanvas::kRightMargin - 0.5f);
  EXPECT_LE(boxes[1].right, PdfCanvas::kRightMargin);
  EXPECT_LT(boxes[1].left, 150.0f);
}

// A text moves no further than it must: wider than the margins it starts at the left one; it
// ends at the right margin by its ink where a last glyph reaches past its advance; in a row,
// one that reaches into the next text at all ends 2 mm before it.
TEST(PdfCanvasTexts, MoveJustFarEnoughToFit) {
  PdfCanvas canvas("€", {});
  canvas.draw_text(std::string(120, 'W'), 10, 150, 200, false);
  canvas.draw_text("WERK", 12, 190, 180, true);
  const std::string first = "Voorrijkosten";
  canvas.draw_row({{first, 100 - canvas.text_end(first, 9, false) + 1}, {"12", 100}});
  const auto& boxes = canvas.drawn_texts();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_GE(boxes[0].left, PdfCanvas::kLeftMargin);
  EXPECT_LT(boxes[0].left, PdfCanvas::kLeftMargin + 0.5f);
  EXPECT_LE(boxes[1].right, PdfCanvas::kRightMargin);
  EXPECT_GT(boxes[1].right, PdfCanvas::kRightMargin - 0.5f);
  EXPECT_LE(boxes[2].right, 100 - PdfCanvas::kGap);
  EXPECT_GT(boxes[2].right, 100 - PdfCanvas::kGap - 0.5f);
}

TEST(PdfCanvasSave, NothingDrawnIsOneTitledPage) {
  const std::string pdf = PdfCanvas("€", {}).save();
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(testing::pdf_info(pdf, "Pages"), "1");
  EXPECT_EQ(testing::pdf_info(pdf, "Title"), "Factuur");
}

}  // namespace
}  // namespace kestrune::render
