/*
 * Turns an invoice with its totals, or the texts of a reminder letter, into the JSON object that
 * fills a vrel template. Both builders first write the members that are there in every case and
 * then add the optional ones, so a blank text leaves its member out. Line amounts come from
 * domain::line_amounts, document totals are passed in, and nothing is summed here. No state is
 * shared between calls.
 */
#include "render/vrel_data.hpp"

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace kestrune::render {

namespace {

using nlohmann::json;

bool not_blank(const std::optional<std::string>& text) { return text && !core::trim_white_space(*text).empty(); }

}  // namespace

json build_vrel_document_data(const domain::Invoice& document, const domain::Totals& totals,
                              const std::string& relation_name, const std::optional<std::string>& relation_address,
                              const std::optional<std::string>& company_iban) {
  // A view into the document's own country text, not a copy; the document outlives the loop that
  // uses it.
  const std::optional<std::string_view> oss =
      document.oss_country ? std::optional<std::string_view>(*document.oss_country) : std::nullopt;
  json rows = json::array();
  for (const domain::InvoiceLine& line : document.lines) {
    // Handled before line_amounts is called, so a text line cannot make the build throw.
    if (line.line_type == domain::LineType::text) {
      rows.push_back({{"type", "tekst"}, {"omschrijving", line.description}});
      continue;
    }
    const domain::LineAmounts amounts = domain::line_amounts(line, document.prices_include_vat, oss);
    rows.push_back({{"type", "regel"},
                    {"omschrijving", line.description},
                    {"aantal", line.quantity},
                    {"stukprijs", line.unit_price},
                    {"bedrag", amounts.net.to_string()}});
  }
  json data = {{"factuurnummer", document.number.value_or("CONCEPT")},
               {"klant", relation_name},
               {"datum", core::format_date(document.issue_date)},
               {"status", "open"},
               {"subtotaal", totals.net.to_string()},
               {"btw", totals.vat.to_string()},
               {"totaal", totals.gross.to_string()},
               {"regels", std::move(rows)}};
  if (not_blank(relation_address)) data["adres"] = *relation_address;
  if (document.due_date) data["vervaldatum"] = core::format_date(*document.due_date);
  if (not_blank(company_iban)) data["iban"] = *company_iban;
  if (not_blank(document.notes)) data["opmerking"] = *document.notes;
  return data;
}

// Text that does not parse counts as not positive: "12.50" gives true, while "", "abc", "0.00" and
// "-5" give false.
bool is_positive_amount(const std::string& text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return false;
  const auto value = core::Decimal::parse(trimmed);
  return value && value->is_positive();
}

// "A\nB\n\n\nC" is cut at the first "\n\n" into "A\nB" and "\nC", which become the rows "A B" and
// "C". A body of nothing but white space gives an empty array.
json collect_text_rows(const std::string& body) {
  json rows = json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find("\n\n", start);
    std::string piece = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& c : piece) {
      if (c == '\n') c = ' ';
    }
    const std::string_view text = core::trim_white_space(piece);
    if (!text.empty()) rows.push_back({{"tekst", std::string(text)}});
    if (end == std::string::npos) break;
    // After a trailing "\n\n" this equals body.size(), which substr accepts: the last piece is
    // then empty and dropped.
    start = end + 2;
  }
  return rows;
}

json build_vrel_letter_data(const VrelLetterInput& letter) {
  json data = {{"onderwerp", letter.subject},
               {"klant", letter.relation_name},
               {"datum", letter.letter_date},
               {"factuurnummer", letter.invoice_number},
               {"openstaand", letter.outstanding},
               {"totaal", letter.total},
               {"alineas", collect_text_rows(letter.body)}};
  // The sender is written trimmed; the other optional texts are trimmed only for the test and go
  // in as given.
  const std::string_view sender = core::trim_white_space(letter.sender);
  if (!sender.empty()) data["afzender"] = std::string(sender);
  if (not_blank(letter.relation_address)) data["adres"] = *letter.relation_address;
  if (!core::trim_white_space(letter.invoice_date).empty()) data["factuurdatum"] = letter.invoice_date;
  if (!core::trim_white_space(letter.due_date).empty()) data["vervaldatum"] = letter.due_date;
  if (not_blank(letter.company_iban)) data["iban"] = *letter.company_iban;
  if (is_positive_amount(letter.costs)) data["kosten"] = letter.costs;
  if (is_positive_amount(letter.interest)) data["rente"] = letter.interest;
  return data;
}

}  // namespace kestrune::render
