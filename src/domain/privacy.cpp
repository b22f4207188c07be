/*
 * Blanks the personal fields on its own by-value copy and returns that; storing the result is left
 * to the caller.
 */
#include "domain/privacy.hpp"

namespace kestrune::domain {

Relation anonymized(Relation relation) {
  relation.name = "Verwijderd (" + relation.id + ")";
  relation.street.clear();
  relation.postal_code.clear();
  relation.city.clear();
  relation.contact.reset();
  relation.email.reset();
  relation.telephone.reset();
  relation.commerce_nr.reset();
  relation.tax_ident.reset();
  relation.iban.reset();
  return relation;
}

}  // namespace kestrune::domain
