/*
 * Turns PDF bytes into words, lines, pixels and tool reports that tests compare with expected
 * values. Each reader stores the bytes in a TempPdf, runs a poppler command through run_tool and
 * parses its output. Words from read_words are grouped into baselines by read_lines, and the
 * search functions work on those lines. expect_layout combines these steps for one layout.
 */
#include "pdf_reader.hpp"

#include "render/pdf_canvas.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune::render::testing {

namespace {

// A point is 1/72 inch, so 72 / 25.4 = 2.834646 points make a millimetre.
constexpr double kMmPerPt = 1.0 / 2.834646;
// DejaVu Sans ascends 0.928 and descends 0.236 of the size; poppler's word box spans both,
// so the baseline lies that share of the box above its bottom.
constexpr double kAscent = 0.928;
constexpr double kDescent = 0.236;

std::string unescape(std::string text) {
  // The ampersand entity comes last: decoded first, "&amp;lt;" would become "&lt;" and then "<"
  // instead of staying the literal text "&lt;".
  const std::array<std::pair<std::string, std::string>, 5> entities{
      {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}};
  for (const auto& [entity, plain] : entities) {
    // The search resumes behind the inserted character, so a decoded "&" is not read again as the
    // start of another entity.
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

}  // namespace

TempPdf::TempPdf(const std::string& bytes) {
  // The process id keeps parallel test processes apart, the counter keeps files within one process
  // apart.
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::temp_directory_path() /
           fmt::format("kestrune-render-{}-{}.pdf", ::getpid(), counter.fetch_add(1)))
              .string();
  // The unnamed stream is closed at the end of this statement, so the bytes are on file before a
  // tool opens the path.
  std::ofstream(path_, std::ios::binary) << bytes;
}

TempPdf::~TempPdf() { std::filesystem::remove(path_); }

std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  // Output is drained before pclose, since a tool blocked on a full pipe would never exit.
  // Appending by length keeps zero bytes, which binary image output contains.
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) ADD_FAILURE() << command << " failed";
  return out;
}

double x_to_end_at(const std::string& text, float size_pt, bool bold, float end_mm) {
  return end_mm - PdfCanvas("€", {}).text_end(text, size_pt, bold);
}

std::vector<PdfWord> read_words(const std::string& pdf) {
  TempPdf file(pdf);
  const std::string html = run_tool("pdftotext -bbox '" + file.path() + "' - 2>/dev/null");
  // A page tag fills group 1 and a word fills groups 2 to 6. Matches come in document order, so
  // each word belongs to the last page tag seen.
  static const std::regex page_or_word(
      R"re(<page width="[^"]*" height="([^"]*)">|<word xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  int page = 0;
  double height = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), page_or_word); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m[1].matched) {
      ++page;
      height = std::stod(m[1]);
      continue;
    }
    const double x_min = std::stod(m[2]);
    const double y_min = std::stod(m[3]);
    const double x_max = std::stod(m[4]);
    const double y_max = std::stod(m[5]);
    // A box from 100 to 111.64 pt gives size 11.64 / 1.164 = 10 and a baseline at 111.64 - 2.36 =
    // 109.28 from the top. On a page 842 pt high that is 732.72 pt, or 258.49 mm, from the bottom.
    const double size = (y_max - y_min) / (kAscent + kDescent);
    const double baseline_from_top = y_max - size * kDescent;
    words.push_back(
        {page, x_min * kMmPerPt, x_max * kMmPerPt, (height - baseline_from_top) * kMmPerPt, size, unescape(m[6])});
  }
  return words;
}

std::vector<PdfLine> read_lines(const std::string& pdf) {
  std::vector<PdfWord> words = read_words(pdf);
  // Page order first, then top to bottom, which means larger y first; words within 0.2 mm in
  // height count as one baseline and go left to right.
  std::stable_sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) {
    if (a.page != b.page) return a.page < b.page;
    if (std::abs(a.y - b.y) > 0.2) return a.y > b.y;
    return a.x < b.x;
  });
  std::vector<PdfLine> lines;
  for (const PdfWord& w : words) {
    // A line keeps the y of its first word and later words are measured against that: at 250.0, a
    // word at 249.9 joins and one at 249.7 opens a new line.
    if (lines.empty() || lines.back().page != w.page || std::abs(lines.back().y - w.y) > 0.2) {
      lines.push_back({w.page, w.y, {}});
    }
    lines.back().words.push_back(w);
  }
  return lines;
}

std::string describe(const std::vector<PdfLine>& lines) {
  std::ostringstream out;
  for (const auto& line : lines) {
    // front() needs a word in every line; read_lines adds one as soon as it opens a line.
    out << fmt::format("p{} ({:.1f}, {:.1f})", line.page, line.words.front().x, line.y);
    for (const auto& w : line.words) out << ' ' << w.text;
    out << '\n';
  }
  return out.str();
}

std::string text_from(const std::vector<PdfLine>& lines, int page, double x, double y) {
  for (const auto& line : lines) {
    if (line.page != page || std::abs(line.y - y) >= 0.3) continue;
    std::string out;
    bool started = false;
    for (const auto& w : line.words) {
      started = started || std::abs(w.x - x) < 0.3;
      if (!started) continue;
      if (!out.empty()) out += ' ';
      out += w.text;
    }
    // Without a word at x the search goes on, because lines just over 0.2 mm apart can both lie
    // within 0.3 mm of y.
    if (started) return out;
  }
  return "";
}

bool starts_with_words(const std::string& text, const std::string& expected) {
  // "Totaal" matches "Totaal 5" but not "Totaalbedrag". The size test comes first, so the index is
  // used only when text is longer.
  return text.rfind(expected, 0) == 0 && (text.size() == expected.size() || text[expected.size()] == ' ');
}

int count_phrase(const std::vector<PdfLine>& lines, const std::string& phrase) {
  int count = 0;
  for (const auto& line : lines) {
    // Spaces around both line and phrase make word borders match at the line's ends too. A line
    // counts once however often it holds the phrase, and a phrase split over two lines is not
    // found.
    std::string text = " ";
    for (const auto& w : line.words) text += w.text + " ";
    if (text.find(" " + phrase + " ") != std::string::npos) ++count;
  }
  return count;
}

void expect_placed(const std::vector<PdfLine>& lines, const std::vector<PlacedText>& expected) {
  for (const PlacedText& e : expected) {
    const std::string found = text_from(lines, e.page, e.x, e.y);
    EXPECT_TRUE(starts_with_words(found, e.text))
        << "p" << e.page << " (" << e.x << ", " << e.y << "): expected " << e.text << ", found " << found;
  }
}

std::string pdf_info(const std::string& pdf, const std::string& key) {
  TempPdf file(pdf);
  std::istringstream lines(run_tool("pdfinfo '" + file.path() + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    // The colon stops a key from matching a longer one: "Page" does not find "Pages:". The padding
    // after it is skipped, and a missing key and an empty value both give "".
    if (line.rfind(key + ":", 0) == 0) {
      const auto value = line.find_first_not_of(' ', key.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

std::string pdf_fonts(const std::string& pdf) {
  TempPdf file(pdf);
  std::string table = run_tool("pdffonts '" + file.path() + "' 2>/dev/null");
  // With no line feed left, npos + 1 wraps to 0 and nothing is erased.
  for (int i = 0; i < 2; ++i) table.erase(0, table.find('\n') + 1);
  return table;
}

}  // namespace kestrune::render::testing

namespace kestrune::render::testing {

Raster::Box Raster::box_of(Pixel color, int tolerance) const {
  // Each bound starts beyond the opposite edge, so the first match sets all four; right stays -1
  // when no pixel matches.
  int left = width, right = -1, top = height, bottom = -1;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const Pixel& p = pixels[std::size_t(row * width + col)];
      if (std::abs(p.red - color.red) <= tolerance && std::abs(p.green - color.green) <= tolerance &&
          std::abs(p.blue - color.blue) <= tolerance) {
        left = std::min(left, col);
        right = std::max(right, col);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
      }
    }
  }
  if (right < 0) return {};
  // Rows count down while y counts up, and the +1 or -1 takes in the pixel's far edge. With height
  // 100 and y0 50, rows 0 to 9 span 59 to 60 mm.
  return {x0 + left / 10.0, y0 + (height - bottom - 1) / 10.0, x0 + (right + 1) / 10.0, y0 + (height - top) / 10.0};
}

Raster raster(const std::string& pdf, int page, double x_mm, double y_mm, double w_mm, double h_mm) {
  TempPdf file(pdf);
  // 254 dpi is 10 pixels per mm; the crop is given in pixels from the top left corner.
  const int x = int(std::lround(x_mm * 10));
  // Flips the region on a page 297 mm high: y 250 and height 20 put the crop's top at (297 - 270)
  // x 10 = 270 pixels.
  const int y = int(std::lround((297.0 - y_mm - h_mm) * 10));
  const int w = int(std::lround(w_mm * 10));
  const int h = int(std::lround(h_mm * 10));
  const std::string ppm = run_tool(
      fmt::format("pdftoppm -r 254 -aa no -aaVector no -f {0} -l {0} -x {1} -y {2} -W {3} -H {4} '{5}' 2>/dev/null",
                  page, x, y, w, h, file.path()));
  Raster out;
  // The origin is taken from the rounded pixels, so boxes match the crop that was really rendered.
  out.x0 = x / 10.0;
  out.y0 = 297.0 - (y + h) / 10.0;
  std::istringstream in(ppm);
  std::string magic;
  int max = 0;
  in >> magic >> out.width >> out.height >> max;
  // One white space byte separates the header from the pixels. From here get() is needed, as >>
  // would skip pixel bytes that look like white space.
  in.get();
  // A maximum of 255 means one byte per channel, as the loop below reads them; empty tool output
  // also ends here.
  if (magic != "P6" || max != 255) {
    ADD_FAILURE() << "pdftoppm gave no PPM";
    return out;
  }
  out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
  for (auto& p : out.pixels) {
    p.red = in.get();
    p.green = in.get();
    p.blue = in.get();
  }
  return out;
}

int image_count(const std::string& pdf) {
  TempPdf file(pdf);
  std::istringstream lines(run_tool("pdfimages -list '" + file.path() + "' 2>/dev/null"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  // Five lines mean three images; empty output gives 0 rather than -2.
  return std::max(0, count - 2);  // two header lines
}

std::vector<PdfLine> expect_layout(const std::string& pdf, const std::vector<PlacedText>& present,
                                   const std::vector<std::string>& absent, int pages) {
  auto lines = read_lines(pdf);
  // Adds the lines actually found to every failure reported below.
  SCOPED_TRACE(describe(lines));
  expect_placed(lines, present);
  for (const std::string& text : absent) EXPECT_EQ(count_phrase(lines, text), 0) << text;
  EXPECT_EQ(pdf_info(pdf, "Pages"), std::to_string(pages));
  EXPECT_EQ(pdf_info(pdf, "Title"), "Factuur");
  return lines;
}

}  // namespace kestrune::render::testing
