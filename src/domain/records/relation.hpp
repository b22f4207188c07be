// JSON record of a relation. Only `name` is required; defaults apply to missing members
// only, so a `country` given as null is refused rather than read as "NL".
#pragma once

#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "domain/relation.hpp"

namespace kestrune::domain {

inline auto record_table(std::type_identity<Relation>) {
  using R = Relation;
  return core::record<R>(
      "Relation", core::defaulted("company_id", &R::company_id), core::defaulted("id", &R::id),
      core::required("name", &R::name), core::optional_field("contact", &R::contact),
      core::optional_field("email", &R::email), core::optional_field("telephone", &R::telephone),
      core::optional_field("commerce_nr", &R::commerce_nr), core::optional_field("tax_ident", &R::tax_ident),
      core::defaulted("lang", &R::lang, DocLang::nl), core::defaulted("street", &R::street),
      core::defaulted("postal_code", &R::postal_code), core::defaulted("city", &R::city),
      core::defaulted("country", &R::country, default_relation_country()), core::optional_field("iban", &R::iban),
      core::optional_field("sepa_mandate_ref", &R::sepa_mandate_ref),
      core::optional_field("sepa_mandate_date", &R::sepa_mandate_date),
      core::optional_field("default_discount_pct", &R::default_discount_pct),
      core::defaulted("segment", &R::segment, default_relation_segment()));
}

// All 18 members; absent optionals as null, `lang` as its word.
inline nlohmann::json serialize_relation(const Relation& relation) { return core::to_json(relation); }

}  // namespace kestrune::domain
