// The built-in layout of a reminder letter about one overdue invoice: letter head, addressee,
// subject, the body wrapped at 95 characters, then the amounts block.
#pragma once

#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"
#include "render/pdf_canvas.hpp"

namespace kestrune::render {

// A letter with every text and amount worked out (placeholders of subject and body filled).
struct LetterView {
  std::string company_name;
  std::vector<std::string> company_lines;
  std::string relation_name;
  std::vector<std::string> relation_lines;
  std::string date;  // YYYY-MM-DD, the date of the letter
  std::string subject;
  std::string body;            // line feeds separate paragraphs and lines
  std::string invoice_number;  // empty when the invoice has none
  std::string invoice_date;    // not drawn; the engine's letter data carries it
  std::string due_date;        // empty when the invoice has none
  std::string currency;
  core::Decimal outstanding;
  core::Decimal costs;     // row left out unless above zero
  core::Decimal interest;  // row left out unless above zero
  core::Decimal total;
  domain::DocLang lang = domain::DocLang::nl;
};

// The body as drawn: one entry per line, an empty entry for a gap. Split at every line feed;
// a piece blank after trimming is a gap; other pieces are split into words at Unicode white
// space and joined with single spaces greedily up to `width` characters (Unicode scalar
// values). A longer word stands uncut on a line of its own.
std::vector<std::string> wrap_body(std::string_view body, std::size_t width);

// The PDF file. The footer, when present and not blank, goes on the last page only. `drawn`,
// when given, receives the box of every text.
std::string write_letter_pdf(const LetterView& view, const PdfStyle& style, std::vector<TextBox>* drawn = nullptr);

}  // namespace kestrune::render
