// The invoice view the document layout tests and the render benchmark draw: five company
// lines and three addressee lines, so the addressee block starts at 220 mm, the table header
// lies at 190.5 mm and the first row at 183.5 mm.
#pragma once

#include <string>

#include "render/document_pdf.hpp"

namespace kestrune::test {

// One item row: 2 × 60 at 21 %, `net` as its net amount.
inline render::DisplayLine sample_item_line(std::string description, const char* net = "120.00") {
  return {std::move(description),      "2",   std::string("uur"),
          *core::Decimal::parse("60"), "21%", *core::Decimal::parse(net),
          domain::LineType::item};
}

// The sample invoice with one row, "Consultancy".
inline render::DocumentView sample_document_view() {
  render::DocumentView view;
  view.number = "2025-0001";
  view.issue_date = "2025-03-01";
  view.due_date = "2025-03-31";
  view.currency = "EUR";
  view.company_name = "Bakkerij Jansen";
  view.company_lines = {"Dorpsstraat 1", "1234 AB Utrecht", "BTW: NL001234567B01", "IBAN: NL91ABNA0417164300",
                        "info@jansen.nl"};
  view.relation_name = "Klant BV";
  view.relation_lines = {"Kerkweg 2", "5678 CD Zwolle", "BTW: NL009876543B01"};
  view.lines = {sample_item_line("Consultancy")};
  view.net = *core::Decimal::parse("120.00");
  view.vat = *core::Decimal::parse("25.20");
  view.gross = *core::Decimal::parse("145.20");
  return view;
}

}  // namespace kestrune::test
