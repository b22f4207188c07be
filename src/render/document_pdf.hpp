// The built-in layout of an invoice, quote, order or credit note: the prepared values of a
// DocumentView placed on A4 pages at fixed positions, in the document's language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "domain/enums.hpp"
#include "domain/totals.hpp"
#include "render/pdf_canvas.hpp"

namespace kestrune::render {

// One row of the line table.
struct DisplayLine {
  std::string description;
  std::string quantity;             // as stored, not reformatted
  std::optional<std::string> unit;  // "(unit)" after the description when not empty
  core::Decimal unit_price;
  std::string vat_label;  // "21%", "verlegd", "vrij"
  core::Decimal net;
  domain::LineType line_type = domain::LineType::item;
};

// A document prepared for display: every text, date and amount already worked out.
struct DocumentView {
  std::string number;  // "CONCEPT" for a draft
  domain::DocKind kind = domain::DocKind::invoice;
  domain::DocLang lang = domain::DocLang::nl;
  std::string issue_date;               // YYYY-MM-DD
  std::optional<std::string> due_date;  // the due-date row and the payment line
  std::optional<std::string> reference;
  // The number of the invoice a credit note corrects; its own meta row when present.
  std::optional<std::string> credited_invoice;
  std::string currency;
  std::string company_name;
  std::vector<std::string> company_lines;
  std::string relation_name;
  std::vector<std::string> relation_lines;
  std::vector<DisplayLine> lines;
  core::Decimal net;  // after the document discount
  core::Decimal vat;
  // The VAT per rate, lowest rate first; with two or more rates these rows take the place of
  // the one VAT row.
  std::vector<domain::RateTotal> vat_by_rate;
  core::Decimal gross;
  std::optional<core::Decimal> discount;  // present only when above zero
  std::optional<std::string> discount_label;
  bool reverse_charge = false;
  bool kor = false;
  bool paid = false;  // the document's status is paid
};

// The document's title in its language ("Factuur", "Quote", "Angebot", "Avoir", ...); also the
// invoice word of the reminder letter.
std::string_view document_title(domain::DocKind kind, domain::DocLang lang);

// The PDF file. Item descriptions are cut to 52 characters, and further where the cell as
// drawn, its unit included, would end less than 2 mm before the quantity column; text lines
// to 96; nothing else is wrapped or cut. Quotes and credit
// notes ask for no payment, so they have no payment line; on a paid document the payment
// line reads "Voldaan" ("Paid", "Bezahlt", "Payé") instead. The footer, when present and not
// blank, goes on the last page only. `drawn`, when given, receives the box of
// every text.
std::string write_document_pdf(const DocumentView& view, const PdfStyle& style, std::vector<TextBox>* drawn = nullptr);

}  // namespace kestrune::render
