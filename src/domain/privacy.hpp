// What anonymising a relation keeps: the key, the language, the country, the segment and the
// direct-debit and discount terms, which its documents and collections still need. Every
// field that names or reaches a person goes; the name becomes "Verwijderd (<id>)" so the
// relation still reads as a relation in lists and on old documents.
#pragma once

#include "domain/relation.hpp"

namespace kestrune::domain {

// The same relation with its personal data removed: name replaced as above; street,
// postal_code and city empty; contact, email, telephone, commerce_nr, tax_ident and iban
// absent. Applying it twice gives the same record.
Relation anonymized(Relation relation);

}  // namespace kestrune::domain
