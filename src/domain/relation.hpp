// A customer of a company. Only `name` is required of a body; every other text falls back to
// the empty text except the country and segment below, and the language to Dutch.
#pragma once

#include <optional>
#include <string>

#include "domain/enums.hpp"

namespace kestrune::domain {

inline std::string default_relation_country() { return "NL"; }
// The segment selects the company's own reminder texts.
inline std::string default_relation_segment() { return "zakelijk"; }

struct Relation {
  std::string company_id;
  std::string id;  // six-digit counter value; empty asks for the next one
  std::string name;
  std::optional<std::string> contact;
  std::optional<std::string> email;
  std::optional<std::string> telephone;
  std::optional<std::string> commerce_nr;
  std::optional<std::string> tax_ident;
  DocLang lang = DocLang::nl;
  std::string street;
  std::string postal_code;
  std::string city;
  std::string country = default_relation_country();
  std::optional<std::string> iban;
  std::optional<std::string> sepa_mandate_ref;
  std::optional<std::string> sepa_mandate_date;     // "%Y-%m-%d" by convention, not checked
  std::optional<std::string> default_discount_pct;  // decimal text, offered on new documents
  std::string segment = default_relation_segment();

  bool operator==(const Relation&) const = default;
};

}  // namespace kestrune::domain
