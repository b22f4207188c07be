// The built-in reminder letter, read back from the PDF.
#include "render/letter_pdf.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "pdf_reader.hpp"

namespace kestrune::render {
namespace {

using core::Decimal;
using domain::DocLang;
using namespace testing;

Decimal dec(const char* text) { return *Decimal::parse(text); }

std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// Five company lines and three addressee lines: the cursor comes down from 258 to 250 mm, so
// the addressee name and the date row share that line; the subject lies at 221.5 mm and the
// body starts at 213.5 mm.
LetterView sample_letter() {
  LetterView view;
  view.company_name = "Bakkerij Jansen";
  view.company_lines = {"Dorpsstraat 1", "1234 AB Utrecht", "BTW: NL001234567B01", "IBAN: NL91ABNA0417164300",
                        "info@jansen.nl"};
  view.relation_name = "Klant BV";
  view.relation_lines = {"Kerkweg 2", "5678 CD Zwolle", "BTW: NL009876543B01"};
  view.date = "2025-04-15";
  view.subject = "Herinnering factuur 2025-0042";
  view.body = "Wij hebben uw betaling nog niet ontvangen.";
  view.invoice_number = "2025-0042";
  view.invoice_date = "2025-01-29";
  view.due_date = "2025-02-28";
  view.currency = "EUR";
  view.outstanding = dec("1210.00");
  view.costs = dec("40.00");
  view.interest = dec("0");
  view.total = dec("1250.00");
  return view;
}

struct LetterCase {
  const char* name;
  std::function<void(LetterView&, PdfStyle&)> adjust;
  std::vector<PlacedText> present;
  std::vector<std::string> absent = {};
  int pages = 1;
};

const LetterCase kCases[] = {
    {"nl_head_and_amounts",
     [](LetterView&, PdfStyle&) {},
     {{1, 20, 285, "Bakkerij Jansen"},
      {1, 20, 262.2, "info@jansen.nl"},
      {1, 20, 250, "Klant BV"},
      {1, 130, 250, "Datum: 2025-04-15"},
      {1, 20, 236, "BTW: NL009876543B01"},
      {1, 20, 221.5, "Betreft: Herinnering factuur 2025-0042"},
      {1, 20, 213.5, "Wij hebben uw betaling nog niet ontvangen."},
      // 208.5 - 6 = 202.5 rule, then the rows; a label that would reach into its amount
      // moves left to end 2 mm before it
      {1, 20, 196.5, "Factuur 2025-0042 (vervallen 2025-02-28)"},
      {1, x_to_end_at("Openstaand bedrag", 9, false, 170), 196.5, "Openstaand bedrag"},
      {1, x_to_end_at("Incassokosten", 9, false, 170), 191.5, "Incassokosten"},
      {1, 172, 191.5, "€ 40,00"},
      {1, x_to_end_at("Te voldoen", 11, true, 170), 179.5, "Te voldoen"},
      {1, 172, 179.5, "€ 1.250,00"}},
     {"Rente", "2025-01-29"}},
    {"de_wraps_at_95_characters",
     [](LetterView& v, PdfStyle&) {
       v.lang = DocLang::de;
       v.subject = "Zahlungserinnerung";
       // 16 words of five characters and their spaces are exactly 95 characters (111 bytes);
       // the second paragraph is one character longer, so its last word moves down.
       v.body = repeat("fällt", 16) + "\n \n" + repeat("aaaaa", 15) + "   zusatz\n";
       v.interest = dec("2.50");
     },
     {{1, 130, 250, "Datum: 2025-04-15"},
      {1, 20, 221.5, "Betreff: Zahlungserinnerung"},
      {1, 20, 213.5, repeat("fällt", 16)},
      {1, 20, 205, repeat("aaaaa", 15)},
      {1, 20, 200, "zusatz"},
      // a closing gap of 3.5 mm, then 6 mm: rule at 185.5
      {1, 20, 179.5, "Rechnung 2025-0042 (fällig 2025-02-28)"},
      {1, x_to_end_at("Offener Betrag", 9, false, 170), 179.5, "Offener Betrag"},
      {1, x_to_end_at("Inkassokosten", 9, false, 170), 174.5, "Inkassokosten"},
      {1, 155, 169.5, "Zinsen"},
      {1, 172, 169.5, "€ 2,50"},
      {1, x_to_end_at("Zu zahlen", 11, true, 170), 157.5, "Zu zahlen"}}},
    {"empty_invoice_number_and_due_date_keep_their_places",
     [](LetterView& v, PdfStyle&) { v.invoice_number.clear(), v.due_date.clear(), v.costs = dec("0"); },
     {{1, 20, 196.5, "Factuur (vervallen )"}, {1, x_to_end_at("Te voldoen", 11, true, 170), 184.5, "Te voldoen"}},
     {"Incassokosten"}},
    {"amounts_block_moves_to_a_new_page",
     [](LetterView& v, PdfStyle& s) {
       // 34 lines and a closing gap end the body at 40 mm.
       v.body.clear();
       for (int i = 1; i <= 34; ++i) v.body += "regel" + std::to_string(i) + "\n";
       s.footer = " Met vriendelijke groet ";
     },
     {{1, 20, 48.5, "regel34"},
      {2, 20, 279, "Factuur 2025-0042 (vervallen 2025-02-28)"},
      {2, x_to_end_at("Te voldoen", 11, true, 170), 262, "Te voldoen"},
      {2, 20, 15, "Met vriendelijke groet"}},
     {},
     2},
    {"ruim_scales_the_body_lines_and_gaps",
     [](LetterView& v, PdfStyle& s) {
       s.layout = PdfLayout::ruim;
       v.company_lines.clear();
       v.relation_lines.clear();
       v.body = "een\n\ntwee";
     },
     // the name at 250, then 250 - (5 + 10) x 1.25 = 231.25 subject, 8 x 1.25 lower the body,
     // whose line takes 6.25 mm and gap 4.375 mm
     {{1, 20, 250, "Klant BV"},
      {1, 20, 231.25, "Betreft: Herinnering factuur 2025-0042"},
      {1, 20, 221.25, "een"},
      {1, 20, 210.625, "twee"}}},
};

class LetterLayout : public ::testing::TestWithParam<LetterCase> {};

TEST_P(LetterLayout, PlacesEveryText) {
  const LetterCase& c = GetParam();
  LetterView view = sample_letter();
  PdfStyle style;
  c.adjust(view, style);
  const std::string pdf = write_letter_pdf(view, style);
  expect_layout(pdf, c.present, c.absent, c.pages);
}

INSTANTIATE_TEST_SUITE_P(Cases, LetterLayout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WrapBody, BreaksAtWordsWithinTheWidth) {
  const std::string word120(120, 'w');
  const struct {
    const char* name;
    std::string body;
    std::size_t width;
    std::vector<std::string> entries;
  } cases[] = {
      {"fits exactly", "aaa bbb", 7, {"aaa bbb"}},
      {"one more character moves the word", "aaa bbbb", 7, {"aaa", "bbbb"}},
      {"characters, not bytes", "ééé ééé", 7, {"ééé ééé"}},
      {"runs of white space are one separator", "  a \t b\u00a0 c  ", 20, {"a b c"}},
      {"a blank line is a gap", "a\n   \nb", 20, {"a", "", "b"}},
      {"a final line feed is a last gap", "a\n", 20, {"a", ""}},
      {"an over-long word stands alone, uncut", "a " + word120 + " b", 95, {"a", word120, "b"}},
      {"empty body is one gap", "", 95, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_body(c.body, c.width), c.entries) << c.name;
}

}  // namespace
}  // namespace kestrune::render
