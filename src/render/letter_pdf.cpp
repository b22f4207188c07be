/*
 * Draws a reminder letter from top to bottom on one PdfCanvas: letter head, addressee, subject,
 * wrapped body, amounts and footer. wrap_body turns the body into lines first, and the drawing
 * loop then asks for room line by line, so a long body runs on over several pages. The amounts are
 * printed as given; nothing is added up here.
 */
#include "render/letter_pdf.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"
#include "render/document_pdf.hpp"

namespace kestrune::render {

namespace {

struct LetterLabels {
  std::string_view date, subject, outstanding, costs, interest, total, due;
};

// Indexed by the number of the DocLang, in the order Dutch, English, German, French; the texts
// fill the fields by position.
constexpr std::array<LetterLabels, 4> kLabels{{
    {"Datum", "Betreft", "Openstaand bedrag", "Incassokosten", "Rente", "Te voldoen", "vervallen"},
    {"Date", "Subject", "Outstanding amount", "Collection costs", "Interest", "Total to pay", "due"},
    {"Datum", "Betreff", "Offener Betrag", "Inkassokosten", "Zinsen", "Zu zahlen", "fällig"},
    {"Date", "Objet", "Montant dû", "Frais de recouvrement", "Intérêts", "Total à payer", "échéance"},
}};

// A count of characters, not a measured width; draw_text shifts a line left if it would still pass
// the right margin.
constexpr std::size_t kBodyWidth = 95;
constexpr float kColLabel = 155.0f;
constexpr float kColAmount = 172.0f;

std::string labeled(std::string_view label, std::string_view value) {
  return std::string(label) + ": " + std::string(value);
}

}  // namespace

std::vector<std::string> wrap_body(std::string_view body, std::size_t width) {
  std::vector<std::string> entries;
  // The loop ends after the piece that has no line feed behind it. So "a" with a closing line feed
  // gives "a" and a gap, and an empty body gives one gap.
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find('\n', start);
    const std::string_view piece = body.substr(start, end == std::string_view::npos ? body.npos : end - start);
    if (core::trim_white_space(piece).empty()) {
      entries.emplace_back();
    } else {
      const auto* s = reinterpret_cast<const std::uint8_t*>(piece.data());
      const auto length = static_cast<std::int32_t>(piece.size());
      std::string line;
      std::size_t line_chars = 0;
      std::string word;
      std::size_t word_chars = 0;
      // Places the finished word. With a width of 10, "alpha beta gamma" first makes "alpha beta"
      // (5 + 1 + 4 = 10); "gamma" would need 16, so that line is stored and "gamma" starts the
      // next.
      const auto end_word = [&] {
        if (word.empty()) return;
        if (line.empty()) {
          line = std::move(word);
          line_chars = word_chars;
        } else if (line_chars + 1 + word_chars <= width) {
          line += ' ';
          line += word;
          line_chars += 1 + word_chars;
        } else {
          entries.push_back(std::move(line));
          line = std::move(word);
          line_chars = word_chars;
        }
        // A moved-from string has no promised content, so it is emptied before the next word is
        // gathered.
        word.clear();
        word_chars = 0;
      };
      for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        // Moves i past one character and sets c below zero for malformed UTF-8. Such bytes are
        // kept as they are, count as one character and never split a word.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
          end_word();
        } else {
          word.append(piece.substr(std::size_t(at), std::size_t(i - at)));
          ++word_chars;
        }
      }
      // The last word may have no white space after it, so it is placed here before the line is
      // stored.
      end_word();
      entries.push_back(std::move(line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return entries;
}

std::string write_letter_pdf(const LetterView& view, const PdfStyle& style, std::vector<TextBox>* drawn) {
  const LetterLabels& text = kLabels[static_cast<std::size_t>(view.lang)];
  PdfCanvas pdf(currency_symbol(view.currency), style);
  const auto amount = [&](const core::Decimal& value) { return amount_text(pdf.currency_symbol(), value); };
  if (style.logo) pdf.place_logo(style.logo->data);

  draw_company_block(pdf, view.company_name, view.company_lines);
  // The date stands at 250 on the right, so the addressee starts level with it, or lower after a
  // long company block.
  if (pdf.cursor() > 250) pdf.set_cursor(250);
  pdf.draw_text(labeled(text.date, view.date), 9, 130, 250, false);

  pdf.draw_text(view.relation_name, 11, 20, pdf.cursor(), true);
  pdf.advance(5);
  for (const auto& line : view.relation_lines) {
    pdf.draw_text(line, 9, 20, pdf.cursor(), false);
    pdf.advance(4.5f);
  }
  pdf.advance(10);

  pdf.draw_accent_text(labeled(text.subject, view.subject), 11, 20);
  pdf.advance(8);
  for (const auto& line : wrap_body(view.body, kBodyWidth)) {
    pdf.ensure_room(6);
    if (line.empty()) {
      pdf.advance(3.5f);
    } else {
      pdf.draw_text(line, 9.5f, 20, pdf.cursor(), false);
      pdf.advance(5);
    }
  }

  // The amounts block stays together: it starts a page when less than 30 mm remain.
  pdf.advance(6);
  // At scale 1 the total row lies 28 mm below this point when both optional rows are drawn: 6 + 5
  // + 5 + 5 + 1 + 6.
  pdf.ensure_room(30);
  pdf.draw_accent_rule();
  pdf.advance(6);
  const std::string invoice_row = std::string(document_title(domain::DocKind::invoice, view.lang)) + " " +
                                  view.invoice_number + " (" + std::string(text.due) + " " + view.due_date + ")";
  pdf.draw_row({{invoice_row, 20}, {std::string(text.outstanding), kColLabel}, {amount(view.outstanding), kColAmount}});
  pdf.advance(5);
  // Leaving out this row or the next moves the later rows up but does not change the total, which
  // comes ready from the view.
  if (view.costs.is_positive()) {
    pdf.draw_row({{std::string(text.costs), kColLabel}, {amount(view.costs), kColAmount}});
    pdf.advance(5);
  }
  if (view.interest.is_positive()) {
    pdf.draw_row({{std::string(text.interest), kColLabel}, {amount(view.interest), kColAmount}});
    pdf.advance(5);
  }
  pdf.advance(1);
  pdf.draw_accent_rule();
  pdf.advance(6);
  pdf.draw_row(
      {{std::string(text.total), kColLabel, 11, true, true}, {amount(view.total), kColAmount, 11, true, true}});
  pdf.advance(10);

  // Drawn last, because it goes at a fixed height on whichever page is current.
  draw_footer(pdf, style.footer);
  if (drawn != nullptr) *drawn = pdf.drawn_texts();
  return std::move(pdf).save();
}

}  // namespace kestrune::render
