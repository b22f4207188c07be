// Reminder letters: the built-in texts in Dutch, English, German and French, the choice
// between a company's stored text and the built-in one, and the filling of placeholders.
//
// Placeholders are names in braces, filled from a map the dunning procedure builds: klant,
// factuurnummer, factuurdatum, vervaldatum, dagen_te_laat, openstaand, kosten, rente,
// totaal, niveau and kosten_zin (a sentence on the costs that starts with its own space, or
// is empty).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/dunning.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

struct DunningLetter {
  std::string subject;
  std::string body;

  bool operator==(const DunningLetter&) const = default;
};

// Placeholder name -> value; transparent, so names are looked up without copies.
using PlaceholderValues = std::map<std::string, std::string, std::less<>>;

// The built-in letter: the language's subject lead, the level name as given and ")"; the
// body in four paragraphs separated by an empty line. Placeholders are left for filling.
DunningLetter default_dunning_letter(DocLang lang, std::string_view level_name);

// The stored text where it says something: with no text, or subject and body both blank, the
// built-in letter; otherwise each non-blank field as stored (untrimmed), each blank one
// built-in.
DunningLetter dunning_letter(const std::optional<DunningText>& stored, DocLang lang, std::string_view level_name);

// One pass from left to right: "{name}" becomes the value of name when the map has it and
// stays as written otherwise (names are exact: {Klant} and {} stay). A "{" without a later
// "}" leaves the rest unchanged; values are never scanned themselves.
std::string fill_placeholders(std::string_view text, const PlaceholderValues& values);

}  // namespace kestrune::domain
