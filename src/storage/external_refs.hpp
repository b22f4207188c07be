// External references: an outside system's own id (a shop order, a till day close, a
// customer, an article, a provider payment, a Peppol message) mapped to the id of the record
// made for it, once per company and entity type ("relation", "document", "catalog",
// "peppol", "mollie_payment", "stripe_charge"; any word is accepted). Ids compare as exact,
// case-sensitive text. Mappings are only ever inserted.
//
// Intake that must happen once claims its reference in the same write transaction as the
// record it makes: the claim answers whether this call inserted it, and a caller whose claim
// lost rolls its record back and uses the mapped one instead.
// Every failure is thrown as ApiError::storage carrying the database's text.
#pragma once

#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

// Registers the mapping unless (company, type, outside id) is mapped already, in which case
// the first mapping stays. True when this call inserted the row. `created_at` is RFC 3339 UTC
// text (core time helpers).
bool insert_external_ref(Tx& tx, const std::string& company_id, const std::string& entity_type,
                         const std::string& external_ref, const std::string& entity_id, const std::string& created_at);

// The internal id mapped to the outside id, or none.
std::optional<std::string> find_entity_by_external_ref(Tx& tx, const std::string& company_id,
                                                       const std::string& entity_type, const std::string& external_ref);

// One outside id mapped to the record (which one, when several are, is not defined), or none.
std::optional<std::string> find_external_ref(Tx& tx, const std::string& company_id, const std::string& entity_type,
                                             const std::string& entity_id);

}  // namespace kestrune::storage
