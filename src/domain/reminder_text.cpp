/*
 * Builds the subject and body of a reminder letter and fills in named values as a separate, later
 * step. dunning_letter starts from the built-in letter of a language and lays the stored fields
 * over it one by one, so each field has a text to fall back on. fill_placeholders handles one text
 * per call, so subject and body each need their own. Nothing is kept between calls.
 */
#include "domain/reminder_text.hpp"

#include "core/text.hpp"

namespace kestrune::domain {

namespace {

// Both views point at string literals, which live as long as the program, so a BuiltIn can be
// copied and returned without owning its text.
struct BuiltIn {
  std::string_view subject_lead;
  std::string_view body;
};

// Dutch leaves the switch and is returned after it, so a value without a case of its own also gets
// the Dutch letter. The lead ends in an open bracket, which default_dunning_letter closes after
// the level name.
BuiltIn built_in(DocLang lang) {
  switch (lang) {
    case DocLang::en:
      return {"Reminder: invoice {factuurnummer} (",
              "Dear {klant},\n\n"
              "Our records show that invoice {factuurnummer} of {factuurdatum}, due on {vervaldatum}, is still "
              "open. The outstanding amount is {openstaand}.{kosten_zin}\n\n"
              "Please transfer {totaal} to our account. If your payment and this message have crossed, please "
              "disregard it.\n\n"
              "Kind regards"};
    case DocLang::de:
      return {"Erinnerung: Rechnung {factuurnummer} (",
              "Sehr geehrte/r {klant},\n\n"
              "unsere Unterlagen zeigen, dass die Rechnung {factuurnummer} vom {factuurdatum}, fällig am "
              "{vervaldatum}, noch offen ist. Der offene Betrag beträgt {openstaand}.{kosten_zin}\n\n"
              "Bitte überweisen Sie {totaal} auf unser Konto. Sollte sich Ihre Zahlung mit dieser Nachricht "
              "überschnitten haben, betrachten Sie sie als gegenstandslos.\n\n"
              "Mit freundlichen Grüßen"};
    case DocLang::fr:
      return {"Rappel : facture {factuurnummer} (",
              "Madame, Monsieur {klant},\n\n"
              "Selon nos informations, la facture {factuurnummer} du {factuurdatum}, échue le {vervaldatum}, "
              "reste impayée. Le montant dû est de {openstaand}.{kosten_zin}\n\n"
              "Nous vous prions de bien vouloir virer {totaal} sur notre compte. Si votre paiement a croisé "
              "ce courrier, veuillez ne pas en tenir compte.\n\n"
              "Cordialement"};
    case DocLang::nl: break;
  }
  return {"Herinnering: factuur {factuurnummer} (",
          "Beste {klant},\n\n"
          "Uit onze administratie blijkt dat factuur {factuurnummer} van {factuurdatum}, met vervaldatum "
          "{vervaldatum}, nog openstaat. Het openstaande bedrag is {openstaand}.{kosten_zin}\n\n"
          "Wij verzoeken u vriendelijk {totaal} over te maken op onze rekening. Mocht uw betaling en dit bericht "
          "elkaar gekruist hebben, dan kunt u deze als niet verzonden beschouwen.\n\n"
          "Met vriendelijke groet"};
}

}  // namespace

DunningLetter default_dunning_letter(DocLang lang, std::string_view level_name) {
  const BuiltIn text = built_in(lang);
  std::string subject;
  subject.reserve(text.subject_lead.size() + level_name.size() + 1);
  subject.append(text.subject_lead).append(level_name).append(")");
  return {std::move(subject), std::string(text.body)};
}

DunningLetter dunning_letter(const std::optional<DunningText>& stored, DocLang lang, std::string_view level_name) {
  DunningLetter letter = default_dunning_letter(lang, level_name);
  if (!stored) return letter;
  // Trimming only decides whether the field is blank. A stored subject replaces the whole line, so
  // the level name is no longer added to it.
  if (!core::trim_white_space(stored->subject).empty()) letter.subject = stored->subject;
  if (!core::trim_white_space(stored->body).empty()) letter.body = stored->body;
  return letter;
}

std::string fill_placeholders(std::string_view text, const PlaceholderValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    // The first closing brace ends the name, even past a second opening one: "{a{klant}" yields
    // the name "a{klant", and klant itself is not filled.
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (const auto it = values.find(name); it != values.end()) {
      out.append(it->second);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  // Copies what follows the last complete pair of braces. If a pair ends the text, pos equals its
  // size and substr gives an empty view.
  out.append(text.substr(pos));
  return out;
}

}  // namespace kestrune::domain
