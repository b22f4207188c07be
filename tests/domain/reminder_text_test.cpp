/*
 * Checks how the subject and body of a payment reminder come about. A built-in letter exists per
 * language with the level's name already in it, and a stored text can replace its subject and body
 * separately. Both kinds still hold names in braces, which a separate call to fill_placeholders
 * replaces with values.
 */
#include "domain/reminder_text.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

// The placeholder names are the same Dutch words in all four languages, so one set of values fits
// each letter. The level name is inserted as given, not translated. {kosten_zin} follows the full
// stop directly, so a non-empty value must bring its own leading space, and an empty one leaves no
// gap.
TEST(DefaultDunningLetter, EachLanguagesText) {
  struct Case {
    DocLang lang;
    const char* subject;
    const char* body;
  };
  const Case cases[] = {
      {DocLang::nl, "Herinnering: factuur {factuurnummer} (Aanmaning)",
       "Beste {klant},\n\nUit onze administratie blijkt dat factuur {factuurnummer} van {factuurdatum}, met "
       "vervaldatum {vervaldatum}, nog openstaat. Het openstaande bedrag is {openstaand}.{kosten_zin}\n\nWij "
       "verzoeken u vriendelijk {totaal} over te maken op onze rekening. Mocht uw betaling en dit bericht elkaar "
       "gekruist hebben, dan kunt u deze als niet verzonden beschouwen.\n\nMet vriendelijke groet"},
      {DocLang::en, "Reminder: invoice {factuurnummer} (Aanmaning)",
       "Dear {klant},\n\nOur records show that invoice {factuurnummer} of {factuurdatum}, due on {vervaldatum}, "
       "is still open. The outstanding amount is {openstaand}.{kosten_zin}\n\nPlease transfer {totaal} to our "
       "account. If your payment and this message have crossed, please disregard it.\n\nKind regards"},
      {DocLang::de, "Erinnerung: Rechnung {factuurnummer} (Aanmaning)",
       "Sehr geehrte/r {klant},\n\nunsere Unterlagen zeigen, dass die Rechnung {factuurnummer} vom "
       "{factuurdatum}, fällig am {vervaldatum}, noch offen ist. Der offene Betrag beträgt "
       "{openstaand}.{kosten_zin}\n\nBitte überweisen Sie {totaal} auf unser Konto. Sollte sich Ihre Zahlung mit "
       "dieser Nachricht überschnitten haben, betrachten Sie sie als gegenstandslos.\n\nMit freundlichen Grüßen"},
      {DocLang::fr, "Rappel : facture {factuurnummer} (Aanmaning)",
       "Madame, Monsieur {klant},\n\nSelon nos informations, la facture {factuurnummer} du {factuurdatum}, échue "
       "le {vervaldatum}, reste impayée. Le montant dû est de {openstaand}.{kosten_zin}\n\nNous vous prions de "
       "bien vouloir virer {totaal} sur notre compte. Si votre paiement a croisé ce courrier, veuillez ne pas en "
       "tenir compte.\n\nCordialement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(word(c.lang));
    const DunningLetter letter = default_dunning_letter(c.lang, "Aanmaning");
    EXPECT_EQ(letter.subject, c.subject);
    EXPECT_EQ(letter.body, c.body);
  }
}

TEST(DefaultDunningLetter, FilledFrenchSubject) {
  const DunningLetter letter = default_dunning_letter(DocLang::fr, "Laatste sommatie");
  // The level name is already in the subject, so the invoice number is the only value left to
  // supply.
  EXPECT_EQ(fill_placeholders(letter.subject, {{"factuurnummer", "2025-0042"}}),
            "Rappel : facture 2025-0042 (Laatste sommatie)");
}

TEST(DunningLetter, StoredTextWhereItIsNotBlank) {
  const DunningLetter built_in = default_dunning_letter(DocLang::en, "Aanmaning");
  // Ordinal and segment only complete the record; the expected letters depend on the stored
  // subject and body, the language and the level name.
  auto stored = [](const char* subject, const char* body) {
    DunningText t;
    t.level_ordinal = 2;
    t.segment = "*";
    t.subject = subject;
    t.body = body;
    return std::optional<DunningText>(t);
  };
  struct Case {
    const char* name;
    std::optional<DunningText> text;
    DunningLetter expected;
  };
  // A part made up only of whitespace counts as blank and falls back on its own: "  " with "Own
  // body" gives the built-in subject above the stored body. A part that is kept retains its outer
  // spaces and newline.
  const Case cases[] = {
      {"no_text", std::nullopt, built_in},
      {"both_blank", stored(" ", "\n\t"), built_in},
      {"blank_subject", stored("  ", "Own body"), {built_in.subject, "Own body"}},
      {"blank_body", stored("Own subject", ""), {"Own subject", built_in.body}},
      {"both_kept_untrimmed", stored(" Own subject ", " Own body\n"), {" Own subject ", " Own body\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dunning_letter(c.text, DocLang::en, "Aanmaning"), c.expected);
  }
}

TEST(FillPlaceholders, OnePassLeftToRight) {
  // The value of x itself looks like a placeholder, to show that inserted text is not scanned
  // again.
  const PlaceholderValues values{{"klant", "Jansen"}, {"totaal", "€ 1.234,56"}, {"x", "{totaal}"}};
  // Unknown names, other capitalisation and unclosed braces are copied as they stand. In
  // "{{klant}}" the name runs from the first opening brace to the first closing one, giving
  // "{klant", which has no value; the scan does not retry at the inner brace, or the result would
  // be "{Jansen}".
  const std::pair<const char*, const char*> cases[] = {
      {"Beste {klant}, betaal {totaal}.", "Beste Jansen, betaal € 1.234,56."},
      {"{klant}{klant}", "JansenJansen"},
      {"{onbekend} {Klant} {}", "{onbekend} {Klant} {}"},
      {"{{klant}}", "{{klant}}"},
      {"a {klant b", "a {klant b"},
      {"{klant} and {klant", "Jansen and {klant"},
      {"value {x} not filled again", "value {totaal} not filled again"},
      {"no braces", "no braces"},
      {"", ""},
      {"} {klant}", "} Jansen"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fill_placeholders(text, values), expected);
  }
}

}  // namespace
}  // namespace kestrune::domain
