/*
 * Draws a document from top to bottom on one PdfCanvas: letter head, addressee, line table,
 * totals, notes and footer. The canvas cursor carries the height from step to step, in mm above
 * the page's bottom edge, and starts a new page when it falls too low. The title and meta rows use
 * fixed heights instead, so they must be drawn before the line table can turn the page. Labels
 * come from one table, chosen by the document's language.
 */
#include "render/document_pdf.hpp"

#include <array>

namespace kestrune::render {

namespace {

// The texts of one language. Number and date rows use the invoice wording for every kind.
struct DocumentLabels {
  // Indexed by the number of the DocKind, so a new or moved kind needs the same change here in
  // every language.
  std::array<std::string_view, 4> titles;  // invoice, quote, order, credit note
  std::string_view number, issue_date, due_date, reference, for_invoice, to;
  std::string_view description, quantity, price, vat, amount;
  std::string_view subtotal, total, pay_before, paid, reverse_charge, kor;
};

// One block per language, in the order Dutch, English, German, French, which has to match the
// numbers of DocLang. The strings fill the fields by position: two swapped lines still compile but
// print the wrong label.
constexpr std::array<DocumentLabels, 4> kLabels{{
    {{"Factuur", "Offerte", "Opdrachtbevestiging", "Creditnota"},
     "Factuurnummer",
     "Factuurdatum",
     "Vervaldatum",
     "Referentie",
     "Bij factuur",
     "Aan",
     "Omschrijving",
     "Aantal",
     "Prijs",
     "Btw",
     "Bedrag",
     "Subtotaal",
     "Totaal",
     "Gelieve te betalen vóór",
     "Voldaan",
     "Btw verlegd naar de afnemer.",
     "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR)."},
    {{"Invoice", "Quote", "Order", "Credit note"},
     "Invoice number",
     "Invoice date",
     "Due date",
     "Reference",
     "For invoice",
     "To",
     "Description",
     "Qty",
     "Price",
     "VAT",
     "Amount",
     "Subtotal",
     "Total",
     "Please pay before",
     "Paid",
     "VAT reverse-charged to the recipient.",
     "No VAT charged under the small-business scheme (KOR)."},
    {{"Rechnung", "Angebot", "Auftragsbestätigung", "Gutschrift"},
     "Rechnungsnummer",
     "Rechnungsdatum",
     "Fälligkeitsdatum",
     "Referenz",
     "Zu Rechnung",
     "An",
     "Beschreibung",
     "Menge",
     "Preis",
     "USt.",
     "Betrag",
     "Zwischensumme",
     "Gesamt",
     "Bitte zahlen bis",
     "Bezahlt",
     "Steuerschuldnerschaft des Leistungsempfängers.",
     "Keine USt. berechnet aufgrund der Kleinunternehmerregelung (KOR)."},
    {{"Facture", "Devis", "Confirmation de commande", "Avoir"},
     "Numéro de facture",
     "Date de facture",
     "Échéance",
     "Référence",
     "Pour la facture",
     "À",
     "Description",
     "Qté",
     "Prix",
     "TVA",
     "Montant",
     "Sous-total",
     "Total",
     "À payer avant le",
     "Payé",
     "TVA autoliquidée par le preneur.",
     "Aucune TVA facturée au titre du régime des petites entreprises (KOR)."},
}};

// The index is not checked, so each DocLang value needs its own block in kLabels.
const DocumentLabels& labels_for(domain::DocLang lang) { return kLabels[static_cast<std::size_t>(lang)]; }

std::string labeled(std::string_view label, std::string_view value) {
  std::string out(label);
  out += ": ";
  out += value;
  return out;
}

// Column positions of the line table and the totals, in mm.
constexpr float kColDescription = 20.0f;
// These are left edges. draw_row works from the right and moves a cell left when it would run into
// the next one or past the right margin, so a wide amount can start before its column.
constexpr float kColQuantity = 110.0f;
constexpr float kColPrice = 130.0f;
constexpr float kColVat = 155.0f;
constexpr float kColAmount = 172.0f;

// The totals rows under the line table, labels at the VAT column and amounts at the last.
void draw_totals(PdfCanvas& pdf, const DocumentView& view, const DocumentLabels& text) {
  const auto amount = [&](const core::Decimal& value) { return amount_text(pdf.currency_symbol(), value); };
  // The subtotal is the net before the document discount, which the next row takes off.
  const auto total_row = [&](std::string_view label, std::string value) {
    // Drawing leaves the cursor where it is; the advance after it makes room for the next row and
    // may put that row on a new page.
    pdf.draw_row({{std::string(label), kColVat}, {std::move(value), kColAmount}});
    pdf.advance(5);
  };
  // With a net of 90 and a discount of 10 the rows read 100, then minus 10. The discount is held
  // as a positive number, so the sign is put on here, before the currency symbol.
  total_row(text.subtotal, amount(view.discount ? view.net + *view.discount : view.net));
  if (view.discount) total_row(view.discount_label.value_or("Korting"), "-" + amount(*view.discount));
  // A Dutch VAT invoice states the VAT per rate; one rate keeps the plain VAT row.
  if (view.vat_by_rate.size() > 1) {
    for (const domain::RateTotal& entry : view.vat_by_rate) {
      total_row(std::string(text.vat) + " " + entry.rate.to_string() + "%", amount(entry.vat));
    }
  } else {
    total_row(text.vat, amount(view.vat));
  }
  pdf.draw_row({{std::string(text.total), kColVat, 10, true, true}, {amount(view.gross), kColAmount, 10, true, true}});
  pdf.advance(10);
}

}  // namespace

std::string_view document_title(domain::DocKind kind, domain::DocLang lang) {
  return labels_for(lang).titles[static_cast<std::size_t>(kind)];
}

std::string write_document_pdf(const DocumentView& view, const PdfStyle& style, std::vector<TextBox>* drawn) {
  const DocumentLabels& text = labels_for(view.lang);
  // The canvas keeps the currency symbol, and the amounts below read it back from there, so the
  // whole document uses one symbol.
  PdfCanvas pdf(currency_symbol(view.currency), style);
  const auto amount = [&](const core::Decimal& value) { return amount_text(pdf.currency_symbol(), value); };
  if (style.logo) pdf.place_logo(style.logo->data);

  draw_company_block(pdf, view.company_name, view.company_lines);

  // Title and meta rows stand at fixed places on the page current now and leave the cursor.
  pdf.draw_accent_text(document_title(view.kind, view.lang), 20, 130, 250);
  pdf.draw_text(labeled(text.number, view.number), 9, 130, 242, false);
  pdf.draw_text(labeled(text.issue_date, view.issue_date), 9, 130, 237, false);
  if (view.due_date) pdf.draw_text(labeled(text.due_date, *view.due_date), 9, 130, 232, false);
  if (view.reference) pdf.draw_text(labeled(text.reference, *view.reference), 9, 130, 227, false);
  if (view.credited_invoice) pdf.draw_text(labeled(text.for_invoice, *view.credited_invoice), 9, 130, 222, false);

  // The lowest meta row stands at 222, so the addressee starts at 220 or lower. A long company
  // block that already went below 220 keeps its own place.
  if (pdf.cursor() > 220) pdf.set_cursor(220);
  pdf.draw_text(std::string(text.to) + ":", 9, 20, pdf.cursor(), false);
  pdf.advance(5);
  pdf.draw_text(view.relation_name, 11, 20, pdf.cursor(), true);
  pdf.advance(5);
  for (const auto& line : view.relation_lines) {
    pdf.draw_text(line, 9, 20, pdf.cursor(), false);
    pdf.advance(4.5f);
  }
  pdf.advance(6);

  const auto header = [](std::string_view label, float x) { return RowText{std::string(label), x, 9, true, true}; };
  // Drawn once, before the loop; table rows that continue on a later page have no header above
  // them.
  pdf.draw_row({header(text.description, kColDescription), header(text.quantity, kColQuantity),
                header(text.price, kColPrice), header(text.vat, kColVat), header(text.amount, kColAmount)});
  pdf.advance(2);
  pdf.draw_accent_rule();
  pdf.advance(5);

  for (const auto& line : view.lines) {
    // ensure_room takes plain millimetres, while advance multiplies by the layout's scale: a step
    // of 5 is 6.25 mm in the ruim layout and 4.1 in compact.
    pdf.ensure_room(6);
    // A text line has no figures beside it, so it may run across the other columns and gets the
    // longer limit.
    if (line.line_type == domain::LineType::text) {
      pdf.draw_text(truncate_text(line.description, 96), 9, kColDescription, pdf.cursor(), true);
    } else {
      const bool has_unit = line.unit && !line.unit->empty();
      // The unit is joined on before the cut, so it counts towards the 52 characters and can be
      // cut off itself. A text of 53 characters keeps 51 and an ellipsis; one of 52 stays whole.
      const std::string description = has_unit ? line.description + " (" + *line.unit + ")" : line.description;
      RowText first{truncate_text(description, 52), kColDescription};
      // Tells draw_row to shorten this cell when it comes too near the quantity, where it would
      // otherwise move it left.
      first.cut = true;
      pdf.draw_row({std::move(first),
                    {line.quantity, kColQuantity},
                    {amount(line.unit_price), kColPrice},
                    {line.vat_label, kColVat},
                    {amount(line.net), kColAmount}});
    }
    pdf.advance(5);
  }
  pdf.advance(1);
  pdf.draw_accent_rule();
  pdf.advance(6);

  draw_totals(pdf, view, text);

  // The due date is needed even for the paid wording: a paid invoice without one gets no line
  // here.
  if (view.due_date && view.kind != domain::DocKind::quote && view.kind != domain::DocKind::credit_note) {
    pdf.ensure_room(6);
    // A paid document asks for nothing: the line says it is paid instead.
    const std::string line =
        view.paid ? std::string(text.paid) : std::string(text.pay_before) + " " + *view.due_date + ".";
    pdf.draw_text(line, 9, 20, pdf.cursor(), false);
    pdf.advance(5);
  }
  if (view.reverse_charge) {
    pdf.ensure_room(5);
    pdf.draw_text(text.reverse_charge, 8, 20, pdf.cursor(), false);
    pdf.advance(4);
  }
  if (view.kor) {
    pdf.ensure_room(5);
    pdf.draw_text(text.kor, 8, 20, pdf.cursor(), false);
    pdf.advance(4);
  }
  // The footer goes at a fixed height on the page current now, so it has to follow everything that
  // can turn the page.
  draw_footer(pdf, style.footer);
  // The boxes are complete only after the footer, and save ends the drawing, so they are copied
  // out between the two.
  if (drawn != nullptr) *drawn = pdf.drawn_texts();
  return std::move(pdf).save();
}

}  // namespace kestrune::render
