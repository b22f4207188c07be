// The drawing layer of the built-in PDFs: an A4 portrait page (595.2756 x 841.8898 pt),
// positions in millimetres from the lower left corner (a text at the start of its baseline),
// converted with mm x 2.834646 in single precision. Texts are set in DejaVu Sans Book and
// Bold, built into the program and read anew for every PDF; cairo embeds the glyphs used as
// subsets with a ToUnicode map, so the text extracts. Every canvas owns its own FreeType
// library, faces and cairo surface: PDFs may be drawn on any number of threads at once.
//
// Flowing content keeps a cursor (y in mm, starting at 285) that only moves down; a move below
// 20 mm starts a new page at 285 mm, on which nothing is repeated.
//
// Texts stand where the layout puts them as long as they fit. One that would cross the right
// margin (195 mm) moves left to end there; in a row, a text that would reach into the next
// moves left to end 2 mm before it, and the cuttable description, when it would reach into
// those 2 mm, is shortened with "…" instead. Sizes are cairo's text extents at the font and
// size used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"

namespace kestrune::render {

// The five built-in layouts. They differ only in the vertical scale of every advance and in
// whether accent texts and rules take the accent colour.
enum class PdfLayout : std::uint8_t { modern, klassiek, compact, ruim, strak };

// Trimmed, ASCII letters lower-cased: "klassiek" or "classic", "compact", "ruim", "strak";
// anything else (the empty text too) is modern.
PdfLayout parse_pdf_layout(std::string_view text);
// modern 1.0, klassiek 1.0, compact 0.82, ruim 1.25, strak 0.82.
float layout_scale(PdfLayout layout);
// True for modern, compact and ruim.
bool layout_accent_on(PdfLayout layout);

struct AccentColor {
  std::uint8_t red = 0x25;
  std::uint8_t green = 0x63;
  std::uint8_t blue = 0xEB;
  bool operator==(const AccentColor&) const = default;
};

// The setting `pdf_accent_color`: trimmed of Unicode white space, every leading "#" removed,
// then exactly six hexadecimal digits (either case) as red, green, blue. Anything else gives
// the default #2563EB. Never fails.
AccentColor parse_accent_color(std::string_view text);

struct PdfLogo {
  std::string mime;  // as stored; the image format is recognised from the bytes
  std::string data;
};

// What the caller chooses for one PDF.
struct PdfStyle {
  std::optional<std::string> footer;  // callers pass none for a blank footer
  std::optional<PdfLogo> logo;
  PdfLayout layout = PdfLayout::modern;
  AccentColor accent;
};

// "€" for exactly "EUR", else the currency text and one space ("USD ").
std::string currency_symbol(std::string_view currency);
// The symbol, one space and format_amount of the amount: "€ 1.234,50", "USD  1.234,50".
std::string amount_text(std::string_view symbol, const core::Decimal& amount);

// The text when it has at most n characters (Unicode scalar values); otherwise its first
// n - 1 characters and "…", n characters in all. n is at least 1.
std::string truncate_text(std::string_view text, std::size_t n);

// The ink of one drawn text, in mm on its page (1-based).
struct TextBox {
  int page = 1;
  float left = 0, bottom = 0, right = 0, top = 0;
  std::string text;
};

// One text of a row on the cursor line, at its column's x unless it would not fit there.
struct RowText {
  std::string text;
  float x_mm = 0;
  float size_pt = 9;
  bool bold = false;
  bool accent = false;  // bold, in the accent colour when accents are on
  bool cut = false;     // shortened instead of moved when it would come within kGap of the next
};

class CanvasImpl;

// One PDF being drawn, top to bottom. Use: construct, place_logo at most once before anything
// else, draw, save once. No operation fails: a logo that does not decode is left out.
class PdfCanvas {
 public:
  static constexpr float kTop = 285.0f;          // cursor of every new page
  static constexpr float kBottom = 20.0f;        // flowing content stays at or above this line
  static constexpr float kRightMargin = 195.0f;  // no text ends right of it if it can help it
  static constexpr float kLeftMargin = 15.0f;    // nor starts left of it when moved
  static constexpr float kGap = 2.0f;            // between a moved text and the next in its row

  // Starts the PDF with the title "Factuur" in its metadata, whatever it holds.
  PdfCanvas(std::string currency_symbol, const PdfStyle& style);
  PdfCanvas(PdfCanvas&&) noexcept;
  PdfCanvas& operator=(PdfCanvas&&) = delete;
  ~PdfCanvas();

  const std::string& currency_symbol() const noexcept { return symbol_; }
  float cursor() const noexcept { return cursor_; }
  void set_cursor(float y) noexcept { cursor_ = y; }
  bool accent_on() const noexcept { return accent_on_; }
  // Pages begun so far, the current one included.
  int page_count() const noexcept { return pages_; }

  // A PNG or JPEG drawn 45 mm wide at aspect ratio, its top right corner at (195, 287).
  // Anything else, or an image of no pixels, draws nothing.
  void place_logo(std::string_view image);
  // One line of text in black (or the colour set around it); never wrapped or clipped. It
  // moves left, though not past the left margin, when it would cross the right margin.
  void draw_text(std::string_view text, float size_pt, float x_mm, float y_mm, bool bold);
  // Bold text on the cursor line, in the accent colour when accents are on.
  void draw_accent_text(std::string_view text, float size_pt, float x_mm) {
    draw_accent_text(text, size_pt, x_mm, cursor_);
  }
  // The same at a fixed height (the document title).
  void draw_accent_text(std::string_view text, float size_pt, float x_mm, float y_mm);
  // The texts of one row, left to right, on the cursor line; placed from the right so that
  // none reaches into the next.
  void draw_row(const std::vector<RowText>& cells);
  // The distance in mm from a text's start to its end: the pen's advance, or the right edge of
  // its ink when that lies further right.
  float text_end(std::string_view text, float size_pt, bool bold) const;
  // Every text drawn so far, in drawing order; empty and blank texts leave no box.
  const std::vector<TextBox>& drawn_texts() const noexcept { return drawn_; }
  // A line from 20 to 190 mm on the cursor line, width 1 pt, in the accent colour when on.
  void draw_accent_rule();
  // Moves the cursor down by d x scale; below 20 mm a new page begins.
  void advance(float d_mm);
  // A new page when a block of d mm (not scaled) would not fit above 20 mm.
  void ensure_room(float d_mm);
  void new_page();
  // Finishes the last page (a PDF has at least one) and answers the file's bytes.
  std::string save() &&;

 private:
  // The x a text of that size starts at: x, or further left when it would cross the margin.
  float fitted_x(std::string_view text, float size_pt, float x_mm, bool bold) const;
  // The longest truncate_text form of the text (the text itself first) that ends within width.
  std::string cut_to(std::string_view text, float size_pt, bool bold, float width_mm) const;

  std::unique_ptr<CanvasImpl> impl_;
  std::vector<TextBox> drawn_;
  std::string symbol_;
  float cursor_ = kTop;
  float scale_ = 1.0f;
  bool accent_on_ = true;
  AccentColor accent_;
  int pages_ = 1;
};

// The letter head both layouts open with: the name 14 pt bold on the cursor line, then each
// line 8.5 pt, advancing 6 and 4.2 mm.
void draw_company_block(PdfCanvas& pdf, std::string_view name, const std::vector<std::string>& lines);
// The trimmed footer 8 pt at (20, 15) on the current page; nothing when absent or blank.
void draw_footer(PdfCanvas& pdf, const std::optional<std::string>& footer);

}  // namespace kestrune::render
