#include "render/pdf_canvas.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unicode/utf8.h>

#include "core/api_error.hpp"
#include "core/ascii.hpp"
#include "core/mutex.hpp"
#include "core/text.hpp"
#include "domain/display.hpp"
#include "render/fonts.hpp"
#include "render/image_info.hpp"

namespace kestrune::render {

namespace {

constexpr double kPageWidthPt = 595.2756;
constexpr double kPageHeightPt = 841.8898;
constexpr float kPtPerMm = 2.834646f;
constexpr float kLogoWidthMm = 45.0f;
constexpr float kLogoLeftMm = 150.0f;
constexpr float kLogoTopMm = 287.0f;

float to_pt(float mm) { return mm * kPtPerMm; }
// cairo's user space has its origin at the top left with y growing downwards.
double page_y(float y_mm) { return kPageHeightPt - double(to_pt(y_mm)); }

// The FreeType library and face behind one cairo font face. cairo may keep a font face
// (and the scaled fonts made from it) after the canvas lets go, so they are freed when cairo
// drops its last reference, never before.
struct FtOwner {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};
const cairo_user_data_key_t kFtOwnerKey{};

void release_ft_owner(void* data) {
  auto* owner = static_cast<FtOwner*>(data);
  FT_Done_Face(owner->face);
  FT_Done_FreeType(owner->library);
  delete owner;
}

// A face over the built-in bytes, with a library of its own so no FreeType state is shared
// with another face; the standard font of the same weight when the bytes cannot be read.
cairo_font_face_t* load_font(std::span<const unsigned char> bytes, bool bold) {
  auto* owner = new FtOwner;
  if (FT_Init_FreeType(&owner->library) == 0) {
    if (FT_New_Memory_Face(owner->library, bytes.data(), FT_Long(bytes.size()), 0, &owner->face) == 0) {
      cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(owner->face, 0);
      if (cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS &&
          cairo_font_face_set_user_data(face, &kFtOwnerKey, owner, release_ft_owner) == CAIRO_STATUS_SUCCESS) {
        return face;
      }
      cairo_font_face_destroy(face);
      FT_Done_Face(owner->face);
    }
    FT_Done_FreeType(owner->library);
  }
  delete owner;
  return cairo_toy_font_face_create("Helvetica", CAIRO_FONT_SLANT_NORMAL,
                                    bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// The two faces a drawing uses. Reading a face from the built-in bytes and working out its
// glyphs anew costs more than the rest of a one-page PDF, so a finished canvas leaves its
// faces on a shelf for the next one. A pair serves one canvas at a time (no FreeType state is
// used by two drawings at once); the shelf keeps no more pairs than drawings ran at once, and
// at most kKeptFaces.
struct Faces {
  cairo_font_face_t* regular = nullptr;
  cairo_font_face_t* bold = nullptr;
};

class FaceShelf {
 public:
  Faces take() {
    {
      core::MutexLock lock(mutex_);
      if (!kept_.empty()) {
        const Faces faces = kept_.back();
        kept_.pop_back();
        return faces;
      }
    }
    return {load_font(dejavu_sans_regular(), false), load_font(dejavu_sans_bold(), true)};
  }

  void give_back(Faces faces) {
    {
      core::MutexLock lock(mutex_);
      if (kept_.size() < kKeptFaces) {
        kept_.push_back(faces);
        return;
      }
    }
    cairo_font_face_destroy(faces.regular);
    cairo_font_face_destroy(faces.bold);
  }

 private:
  static constexpr std::size_t kKeptFaces = 4;
  core::Mutex mutex_;
  std::vector<Faces> kept_ KESTRUNE_GUARDED_BY(mutex_);
};

// Lives as long as the program: a canvas may be drawn during static destruction.
FaceShelf& face_shelf() {
  static auto* shelf = new FaceShelf;
  return *shelf;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct ByteReader {
  std::string_view data;
  std::size_t at = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<ByteReader*>(closure);
  if (reader->data.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->data.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

bool starts_with(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

}  // namespace

PdfLayout parse_pdf_layout(std::string_view text) {
  const std::string word = core::ascii_lower(core::trim_white_space(text));
  if (word == "klassiek" || word == "classic") return PdfLayout::klassiek;
  if (word == "compact") return PdfLayout::compact;
  if (word == "ruim") return PdfLayout::ruim;
  if (word == "strak") return PdfLayout::strak;
  return PdfLayout::modern;
}

float layout_scale(PdfLayout layout) {
  switch (layout) {
    case PdfLayout::compact:
    case PdfLayout::strak: return 0.82f;
    case PdfLayout::ruim: return 1.25f;
    case PdfLayout::modern:
    case PdfLayout::klassiek: break;
  }
  return 1.0f;
}

bool layout_accent_on(PdfLayout layout) { return layout != PdfLayout::klassiek && layout != PdfLayout::strak; }

AccentColor parse_accent_color(std::string_view text) {
  std::string_view hex = core::trim_white_space(text);
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6) return {};
  std::uint8_t rgb[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = core::hex_digit_value(hex[2 * i]);
    const int low = core::hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    rgb[i] = std::uint8_t(high * 16 + low);
  }
  return {rgb[0], rgb[1], rgb[2]};
}

std::string currency_symbol(std::string_view currency) {
  if (currency == "EUR") return "€";
  return std::string(currency) + " ";
}

std::string amount_text(std::string_view symbol, const core::Decimal& amount) {
  return std::string(symbol) + " " + domain::format_amount(amount);
}

std::string truncate_text(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  std::int32_t cut = 0;  // byte offset after the first n - 1 characters
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (++count == n - 1) cut = i;
    if (count > n) return std::string(text.substr(0, std::size_t(cut))) + "…";
  }
  return std::string(text);
}

class CanvasImpl {
 public:
  CanvasImpl() {
    surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, kPageWidthPt, kPageHeightPt);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Factuur");
    cr = cairo_create(surface);
    const Faces faces = face_shelf().take();
    regular = faces.regular;
    bold = faces.bold;
    // Outlines as designed: no hinting of shapes or advances on a page of fixed size.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // cairo strokes 2 units wide by default; PDF's own default, 1, is the width meant.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  CanvasImpl(const CanvasImpl&) = delete;
  CanvasImpl& operator=(const CanvasImpl&) = delete;
  ~CanvasImpl() {
    if (cr != nullptr) cairo_destroy(cr);
    cairo_surface_destroy(surface);
    face_shelf().give_back({regular, bold});
  }

  // Selects the font and size and answers the ink of the text in points.
  cairo_text_extents_t extents(const std::string& text, float size_pt, bool use_bold) const {
    cairo_set_font_face(cr, use_bold ? bold : regular);
    cairo_set_font_size(cr, size_pt);
    cairo_text_extents_t ink{};
    cairo_text_extents(cr, text.c_str(), &ink);
    return ink;
  }

  void set_color(const AccentColor& c) { cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0); }
  void set_black() { cairo_set_source_rgb(cr, 0, 0, 0); }

  std::string out;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  cairo_font_face_t* regular = nullptr;
  cairo_font_face_t* bold = nullptr;
};

PdfCanvas::PdfCanvas(std::string currency_symbol, const PdfStyle& style)
    : impl_(std::make_unique<CanvasImpl>()),
      symbol_(std::move(currency_symbol)),
      scale_(layout_scale(style.layout)),
      accent_on_(layout_accent_on(style.layout)),
      accent_(style.accent) {}

PdfCanvas::PdfCanvas(PdfCanvas&&) noexcept = default;
PdfCanvas::~PdfCanvas() = default;

void PdfCanvas::place_logo(std::string_view image) {
  cairo_t* cr = impl_->cr;
  cairo_surface_t* picture = nullptr;
  int width = 0;
  int height = 0;
  if (starts_with(image, "\x89PNG\r\n\x1a\n")) {
    ByteReader reader{image};
    picture = cairo_image_surface_create_from_png_stream(read_bytes, &reader);
    width = cairo_image_surface_get_width(picture);
    height = cairo_image_surface_get_height(picture);
  } else if (auto size = jpeg_size(image)) {
    // cairo writes the JPEG bytes into the PDF as they are; the one-pixel stand-in only
    // carries them, and the picture is drawn into the same unit square either way.
    width = size->width;
    height = size->height;
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    // White, so that JPEG data cairo would not take over leaves nothing visible.
    cairo_surface_flush(picture);
    if (unsigned char* pixel = cairo_image_surface_get_data(picture)) std::memset(pixel, 0xFF, 4);
    cairo_surface_mark_dirty(picture);
    auto* copy = new std::string(image);
    if (cairo_surface_set_mime_data(
            picture, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
            [](void* p) { delete static_cast<std::string*>(p); }, copy) != CAIRO_STATUS_SUCCESS) {
      delete copy;
      width = 0;
    }
  }
  if (picture == nullptr) return;
  if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS && width > 0 && height > 0) {
    const int surface_width = cairo_image_surface_get_width(picture);
    const int surface_height = cairo_image_surface_get_height(picture);
    const double drawn_width = to_pt(kLogoWidthMm);
    const double drawn_height = double(height) * drawn_width / double(width);
    cairo_save(cr);
    // The top edge lies at 287 mm whatever the height.
    cairo_translate(cr, to_pt(kLogoLeftMm), page_y(kLogoTopMm));
    cairo_scale(cr, drawn_width / surface_width, drawn_height / surface_height);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_surface_destroy(picture);
}

void PdfCanvas::draw_text(std::string_view text, float size_pt, float x_mm, float y_mm, bool bold) {
  x_mm = fitted_x(text, size_pt, x_mm, bold);
  const std::string owned(text);  // cairo wants a terminated string
  const cairo_text_extents_t ink = impl_->extents(owned, size_pt, bold);
  cairo_t* cr = impl_->cr;
  cairo_move_to(cr, to_pt(x_mm), page_y(y_mm));
  cairo_show_text(cr, owned.c_str());
  cairo_new_path(cr);
  if (ink.width > 0 && ink.height > 0) {
    const auto mm = [](double pt) { return float(pt / kPtPerMm); };
    const float left = x_mm + mm(ink.x_bearing);
    const float top = y_mm - mm(ink.y_bearing);  // cairo's y grows downwards
    drawn_.push_back({pages_, left, top - mm(ink.height), left + mm(ink.width), top, owned});
  }
}

float PdfCanvas::text_end(std::string_view text, float size_pt, bool bold) const {
  // The pen's advance usually, the ink where a last glyph reaches past it: neither the text
  // as drawn nor its extracted word then crosses the end.
  const cairo_text_extents_t ink = impl_->extents(std::string(text), size_pt, bold);
  return float(std::max(ink.x_advance, ink.x_bearing + ink.width) / kPtPerMm);
}

float PdfCanvas::fitted_x(std::string_view text, float size_pt, float x_mm, bool bold) const {
  const float end = text_end(text, size_pt, bold);
  if (x_mm + end <= kRightMargin) return x_mm;
  return std::max(kRightMargin - end, std::min(x_mm, kLeftMargin));
}

std::string PdfCanvas::cut_to(std::string_view text, float size_pt, bool bold, float width_mm) const {
  std::size_t n = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length; ++n) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
  }
  for (; n > 1; --n) {
    std::string cut = truncate_text(text, n);
    if (text_end(cut, size_pt, bold) <= width_mm) return cut;
  }
  return truncate_text(text, 1);
}

void PdfCanvas::draw_row(const std::vector<RowText>& cells) {
  // From the right: each text's place bounds the one before it.
  std::vector<std::string> texts(cells.size());
  std::vector<float> xs(cells.size());
  for (std::size_t i = cells.size(); i-- > 0;) {
    const RowText& cell = cells[i];
    const bool bold = cell.bold || cell.accent;
    std::string text = cell.text;
    float x = cell.x_mm;
    if (i + 1 < cells.size()) {
      const float next = xs[i + 1];
      const float end = text_end(text, cell.size_pt, bold);
      if (cell.cut) {
        // The whole cell as drawn, a unit in parentheses included, keeps the gap clear too.
        if (x + end > next - kGap) text = cut_to(text, cell.size_pt, bold, next - kGap - x);
      } else if (x + end > next) {
        x = std::max(next - kGap - end, std::min(x, kLeftMargin));
      }
    }
    xs[i] = fitted_x(text, cell.size_pt, x, bold);
    texts[i] = std::move(text);
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].accent) {
      draw_accent_text(texts[i], cells[i].size_pt, xs[i]);
    } else {
      draw_text(texts[i], cells[i].size_pt, xs[i], cursor_, cells[i].bold);
    }
  }
}

void PdfCanvas::draw_accent_text(std::string_view text, float size_pt, float x_mm, float y_mm) {
  if (accent_on_) impl_->set_color(accent_);
  draw_text(text, size_pt, x_mm, y_mm, true);
  if (accent_on_) impl_->set_black();
}

void PdfCanvas::draw_accent_rule() {
  cairo_t* cr = impl_->cr;
  if (accent_on_) impl_->set_color(accent_);
  cairo_move_to(cr, to_pt(20.0f), page_y(cursor_));
  cairo_line_to(cr, to_pt(190.0f), page_y(cursor_));
  cairo_stroke(cr);
  if (accent_on_) impl_->set_black();
}

void PdfCanvas::advance(float d_mm) {
  cursor_ -= d_mm * scale_;
  if (cursor_ < kBottom) new_page();
}

void PdfCanvas::ensure_room(float d_mm) {
  if (cursor_ - d_mm < kBottom) new_page();
}

void PdfCanvas::new_page() {
  cairo_show_page(impl_->cr);
  cursor_ = kTop;
  ++pages_;
}

std::string PdfCanvas::save() && {
  cairo_destroy(impl_->cr);
  impl_->cr = nullptr;
  cairo_surface_finish(impl_->surface);
  const cairo_status_t status = cairo_surface_status(impl_->surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw core::ApiError::internal(std::string("PDF could not be written: ") + cairo_status_to_string(status));
  }
  return std::move(impl_->out);
}

void draw_company_block(PdfCanvas& pdf, std::string_view name, const std::vector<std::string>& lines) {
  pdf.draw_text(name, 14, 20, pdf.cursor(), true);
  pdf.advance(6);
  for (const auto& line : lines) {
    pdf.draw_text(line, 8.5f, 20, pdf.cursor(), false);
    pdf.advance(4.2f);
  }
}

void draw_footer(PdfCanvas& pdf, const std::optional<std::string>& footer) {
  if (!footer) return;
  const std::string_view text = core::trim_white_space(*footer);
  if (!text.empty()) pdf.draw_text(text, 8, 20, 15, false);
}

}  // namespace kestrune::render
