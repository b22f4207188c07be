// Intake of relations, catalog items and till transactions pushed by outside systems (shops,
// tills) through the integration interface, in the company of their API key.
//
// A relation or item is known by the pusher's own reference, trimmed: the first push creates
// the record and claims the reference in `external_refs` in the same write transaction, every
// later push overwrites that record. A till transaction is stored once per register and
// reference. Nothing is written before the body's texts have been checked.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "domain/catalog.hpp"
#include "domain/records/intake.hpp"
#include "domain/relation.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::integration {

struct IntakeOutcome {
  bool created = false;      // false: the reference was known and its record updated
  std::string external_ref;  // trimmed
  std::string id;

  bool operator==(const IntakeOutcome&) const = default;
};

struct PosIntakeOutcome {
  bool accepted = false;  // false: the register already held this reference; nothing changed
  std::string business_day;
  std::string register_name;  // trimmed

  bool operator==(const PosIntakeOutcome&) const = default;
};

// The pusher's reference trimmed of white space; blank is refused with
// "error.integration.external_ref_required".
std::string reference_of(const std::string& external_ref);
// A till's register trimmed of white space; blank is refused with "error.pos.register_required".
std::string register_of(const std::string& register_name);
// A till's business day: the text as sent unless absent or blank, then today's local date.
std::string business_day_of(const std::optional<std::string>& business_day, const core::Clock& clock);

// The relation a body describes, with the creation values of what it cannot carry (language
// Dutch; no commerce number, SEPA mandate or default discount). Texts are taken as sent.
domain::Relation relation_from_body(const std::string& company_id, const std::string& id,
                                    const domain::RelationBody& body);
// The item a body describes, without tiers, components or charges. `kind` exactly "service"
// makes a service, anything else a product.
domain::CatalogItem catalog_item_from_body(const std::string& company_id, const std::string& id,
                                           const domain::CatalogBody& body);

// Refuses, in this order, a blank reference ("error.integration.external_ref_required") and a
// blank name ("error.integration.name_required"). An update keeps the stored language,
// commerce number, SEPA mandate and default discount; a known reference whose relation is
// gone is NotFound ("Relation"). Throws ApiError::storage on a database failure.
IntakeOutcome ingest_relation(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                              const domain::RelationBody& body);

// Refuses, in this order, a blank reference, a blank description
// ("error.catalog.description_required") and a price that is no decimal or below zero
// ("error.catalog.invalid_price"). An update keeps the stored tiers, components and charge
// links; a known reference whose item is gone is NotFound ("CatalogItem").
IntakeOutcome ingest_catalog_item(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                                  const domain::CatalogBody& body);

// Refuses a blank register ("error.pos.register_required"), then a blank reference. A blank or
// absent business day is today's local date and a blank or absent VAT word "standard"; every
// other text is stored as sent, unchecked (the day close judges amounts and words). A reference
// the register already holds answers not accepted; otherwise a day already closed is refused
// ("error.pos.day_closed") and nothing is stored.
PosIntakeOutcome ingest_pos_transaction(const storage::Pool& pool, const core::Clock& clock,
                                        const std::string& company_id, const domain::PosTxBody& body);

}  // namespace kestrune::service::integration
