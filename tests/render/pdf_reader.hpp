// Reading a PDF back with poppler's command-line tools: the words with their page and place,
// the embedded fonts and the document information.
#pragma once

#include <string>
#include <vector>

namespace kestrune::render::testing {

struct PdfWord {
  int page = 0;      // 1-based
  double x = 0;      // mm from the left edge, start of the word
  double x_end = 0;  // mm, its right edge
  double y = 0;      // mm from the bottom edge, the baseline
  double size = 0;   // pt, from the word's box
  std::string text;
};

// The words of one baseline, left to right.
struct PdfLine {
  int page = 0;
  double y = 0;
  std::vector<PdfWord> words;
};

// A file in the temporary directory, removed again.
class TempPdf {
 public:
  explicit TempPdf(const std::string& bytes);
  ~TempPdf();
  TempPdf(const TempPdf&) = delete;
  TempPdf& operator=(const TempPdf&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Standard output of a shell command; fails the test when it exits non-zero.
std::string run_tool(const std::string& command);

std::vector<PdfWord> read_words(const std::string& pdf);
std::vector<PdfLine> read_lines(const std::string& pdf);
// One line per baseline, "p1 (x, y) text" with one decimal, for failure messages.
std::string describe(const std::vector<PdfLine>& lines);
// The words of the line at y (within 0.3 mm) from the word starting at x (within 0.3 mm) to
// the end of the line, joined with single spaces; empty when no word starts there. Columns
// that touch or overlap come out joined, so callers compare with starts_with_words.
std::string text_from(const std::vector<PdfLine>& lines, int page, double x, double y);
// `text` begins with `expected`, followed by nothing or a space.
bool starts_with_words(const std::string& text, const std::string& expected);
// How many lines hold `phrase` as whole words.
int count_phrase(const std::vector<PdfLine>& lines, const std::string& phrase);

// A text expected to begin at (x, y) mm on a page.
struct PlacedText {
  int page;
  double x, y;
  std::string text;
};
// The x at which a text of the layouts starts when it was moved left to end at `end_mm` (a
// label 2 mm before its amount, a title or amount at the right margin).
double x_to_end_at(const std::string& text, float size_pt, bool bold, float end_mm);

// Adds a failure for each text not found where it belongs.
void expect_placed(const std::vector<PdfLine>& lines, const std::vector<PlacedText>& expected);

// The checks every layout case makes of its PDF: each present text in its place, no absent
// text anywhere, the page count and the title "Factuur". Returns the lines for further checks.
std::vector<PdfLine> expect_layout(const std::string& pdf, const std::vector<PlacedText>& present,
                                   const std::vector<std::string>& absent, int pages);

// pdfinfo's "Key: value" lines.
std::string pdf_info(const std::string& pdf, const std::string& key);
// pdffonts' table without its two header lines.
std::string pdf_fonts(const std::string& pdf);

}  // namespace kestrune::render::testing

namespace kestrune::render::testing {

struct Pixel {
  int red = 0, green = 0, blue = 0;
};

// The page region (lower left corner and size in mm) rendered at 10 pixels per mm, rows from
// the top.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
  double x0 = 0, y0 = 0;  // mm of the region's lower left corner
  // The box (mm, page coordinates) of the pixels within `tolerance` of the colour; all zero
  // when there is none.
  struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
  };
  Box box_of(Pixel color, int tolerance) const;
  bool has(Pixel color, int tolerance) const { return box_of(color, tolerance).right > 0; }
};
Raster raster(const std::string& pdf, int page, double x_mm, double y_mm, double w_mm, double h_mm);

// pdfimages' list: one line per image drawn.
int image_count(const std::string& pdf);

}  // namespace kestrune::render::testing
