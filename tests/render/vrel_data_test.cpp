/*
 * Checks the JSON handed to the document and letter templates, and which standard template belongs
 * to each kind of document. Domain objects or letter fields go in, and the tests compare the
 * resulting keys and values, with as much attention to keys that must be absent as to those
 * present. Paragraph splitting and the positive-amount test are checked on their own first, since
 * they show in the letter data as its paragraph rows and its optional amounts.
 */
#include "render/vrel_data.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "domain/totals.hpp"
#include "render/vrel_templates.hpp"

namespace kestrune::render {
namespace {

using nlohmann::json;

TEST(VrelData, ParagraphsSplitAtBlankLines) {
  // A single line break inside a paragraph becomes a space, and paragraphs that are blank after
  // trimming are dropped. A line holding just a carriage return does not count as blank, so the
  // CRLF text stays one paragraph with its carriage returns kept.
  const std::pair<std::string, json> cases[] = {
      {"eerste\n\ntwee\nregels\n\n\nlaatste",
       json::array({{{"tekst", "eerste"}}, {{"tekst", "twee regels"}}, {{"tekst", "laatste"}}})},
      {"\n\n \n\n", json::array()},
      {"a\r\n\r\nb", json::array({{{"tekst", "a\r \r b"}}})},
  };
  for (const auto& [body, rows] : cases) EXPECT_EQ(collect_text_rows(body), rows) << body;
}

TEST(VrelData, PositiveAmounts) {
  for (const char* yes : {"12.50", " 12.50 ", "1e2", "0.01"}) EXPECT_TRUE(is_positive_amount(yes)) << yes;
  // Text that does not parse counts as not positive instead of raising an error.
  for (const char* no : {"0.00", "-5", "", "abc", "1e"}) EXPECT_FALSE(is_positive_amount(no)) << no;
}

TEST(VrelData, DocumentDataForADraft) {
  domain::Invoice document;
  document.issue_date = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}};
  document.notes = "   ";
  domain::InvoiceLine text;
  text.line_type = domain::LineType::text;
  text.description = "Toelichting";
  // Not a number on purpose: text lines must pass without their quantity being parsed.
  text.quantity = "x";
  domain::InvoiceLine item;
  item.description = "Uren";
  item.quantity = " 2";
  item.unit_price = "10.50";
  document.lines = {text, item};
  const json data = build_vrel_document_data(document, domain::document_totals(document), "Klant", std::nullopt, " ");
  // Compares the whole object, so an extra key fails too; the blank notes must leave none behind.
  // The item sets no VAT rate and gets 21%: 2 x 10.50 = 21.00, VAT 4.41, total 25.41.
  EXPECT_EQ(data, (json{{"factuurnummer", "CONCEPT"},
                        {"klant", "Klant"},
                        {"datum", "2025-03-01"},
                        {"status", "open"},
                        {"subtotaal", "21.00"},
                        {"btw", "4.41"},
                        {"totaal", "25.41"},
                        {"regels",
                         {{{"type", "tekst"}, {"omschrijving", "Toelichting"}},
                          {{"type", "regel"},
                           {"omschrijving", "Uren"},
                           {"aantal", " 2"},
                           {"stukprijs", "10.50"},
                           {"bedrag", "21.00"}}}}}));
  document.lines[1].quantity = "twee";
  // Index 1 is the item line. Empty totals are passed, so the error must come from building the
  // data and not from computing totals.
  EXPECT_THROW(build_vrel_document_data(document, {}, "Klant", std::nullopt, std::nullopt), core::ApiError);
}

TEST(VrelData, LetterDataLeavesOutWhatIsBlankOrNotPositive) {
  VrelLetterInput letter;
  letter.sender = "  Mijn bedrijf\nKerkstraat 1  ";
  letter.subject = "Herinnering";
  letter.relation_name = "Klant";
  letter.letter_date = "2025-04-01";
  letter.invoice_number = "";
  letter.body = "Beste klant,\n\nBetaal a.u.b.";
  letter.outstanding = "100.00";
  letter.costs = "0.00";
  letter.interest = "1.25";
  letter.total = "101.25";
  const json data = build_vrel_letter_data(letter);
  EXPECT_EQ(data["afzender"], "Mijn bedrijf\nKerkstraat 1");
  // An empty invoice number keeps its key, whereas the due date, never set, has none.
  EXPECT_EQ(data["factuurnummer"], "");
  EXPECT_FALSE(data.contains("kosten"));
  EXPECT_EQ(data["rente"], "1.25");
  EXPECT_FALSE(data.contains("vervaldatum"));
  EXPECT_EQ(data["alineas"].size(), 2u);
}

TEST(VrelTemplates, OrdersShareTheQuoteTemplate) {
  EXPECT_EQ(standard_document_template(domain::DocKind::order), standard_document_template(domain::DocKind::quote));
  EXPECT_EQ(standard_document_template(domain::DocKind::order)["meta"]["title"], "Offerte");
  EXPECT_EQ(standard_dunning_template()["meta"]["title"], "Aanmaning");
  EXPECT_EQ(standard_document_template(domain::DocKind::credit_note)["body"][0]["children"][0]["text"], "Creditnota");
}

}  // namespace
}  // namespace kestrune::render
