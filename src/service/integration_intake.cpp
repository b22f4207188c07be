#include "service/integration_intake.hpp"

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "service/catalog.hpp"
#include "service/pos_day.hpp"
#include "service/relations.hpp"
#include "storage/catalog_store.hpp"
#include "storage/external_refs.hpp"
#include "storage/pos_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service::integration {

namespace {

constexpr const char* kRelationRefs = "relation";
constexpr const char* kCatalogRefs = "catalog";

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// A known reference updates its record (`update`); a new one creates the record (`create`,
// which answers its id) and claims the reference in the same write transaction. The write lock
// is held from the lookup on, so a concurrent push of the same reference waits and then finds
// the claim; should a claim still lose, the round's creation rolls back with its transaction
// and the next round updates the winner's record.
template <class Create, class Update>
IntakeOutcome intake_once(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                          const char* entity_type, const std::string& ref, Create create, Update update) {
  for (int round = 0; round < 2; ++round) {
    auto tx = pool.write();
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, entity_type, ref)) {
      update(tx, *known);
      tx.commit();
      return {false, ref, *known};
    }
    std::string id = create(tx);
    if (storage::insert_external_ref(tx, company_id, entity_type, ref, id, core::format_rfc3339(clock.now()))) {
      tx.commit();
      return {true, ref, id};
    }
  }
  throw core::ApiError::storage("external reference claimed but not found: " + ref);
}

}  // namespace

std::string reference_of(const std::string& external_ref) {
  std::string ref(core::trim_white_space(external_ref));
  if (ref.empty()) throw core::ApiError::validation("error.integration.external_ref_required");
  return ref;
}

std::string register_of(const std::string& register_name) {
  std::string trimmed(core::trim_white_space(register_name));
  if (trimmed.empty()) throw core::ApiError::validation("error.pos.register_required");
  return trimmed;
}

std::string business_day_of(const std::optional<std::string>& business_day, const core::Clock& clock) {
  return business_day && !blank(*business_day) ? *business_day : core::format_date(clock.today());
}

domain::Relation relation_from_body(const std::string& company_id, const std::string& id,
                                    const domain::RelationBody& body) {
  domain::Relation r;
  r.company_id = company_id;
  r.id = id;
  r.name = body.name;
  r.contact = body.contact;
  r.email = body.email;
  r.telephone = body.telephone;
  r.tax_ident = body.vat;
  r.lang = domain::DocLang::nl;
  r.street = body.street.value_or("");
  r.postal_code = body.postal_code.value_or("");
  r.city = body.city.value_or("");
  r.country = body.country.value_or(domain::default_relation_country());
  r.iban = body.iban;
  r.segment = body.segment.value_or(domain::default_relation_segment());
  return r;
}

domain::CatalogItem catalog_item_from_body(const std::string& company_id, const std::string& id,
                                           const domain::CatalogBody& body) {
  domain::CatalogItem item;
  item.company_id = company_id;
  item.id = id;
  item.kind = body.kind == "service" ? domain::ItemKind::service : domain::ItemKind::product;
  item.description = body.description;
  item.unit = body.unit;
  item.unit_price = body.unit_price;
  item.vat = body.vat;
  item.price_includes_vat = body.price_includes_vat;
  return item;
}

IntakeOutcome ingest_relation(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                              const domain::RelationBody& body) {
  const std::string ref = reference_of(body.external_ref);
  if (blank(body.name)) throw core::ApiError::validation("error.integration.name_required");

  auto create = [&](storage::Tx& tx) { return relations::create(tx, relation_from_body(company_id, "", body)); };
  auto update = [&](storage::Tx& tx, const std::string& id) {
    domain::Relation relation = relation_from_body(company_id, id, body);
    auto stored = storage::get_relation(tx, company_id, id);
    if (!stored) throw core::ApiError::not_found("Relation", id);
    // A shop knows none of these; its push must not wipe what was set here.
    relation.lang = stored->lang;
    relation.commerce_nr = stored->commerce_nr;
    relation.sepa_mandate_ref = stored->sepa_mandate_ref;
    relation.sepa_mandate_date = stored->sepa_mandate_date;
    relation.default_discount_pct = stored->default_discount_pct;
    storage::update_relation(tx, relation);
  };
  return intake_once(pool, clock, company_id, kRelationRefs, ref, create, update);
}

IntakeOutcome ingest_catalog_item(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                                  const domain::CatalogBody& body) {
  const std::string ref = reference_of(body.external_ref);
  const domain::CatalogItem item = catalog_item_from_body(company_id, "", body);
  validate_catalog_item(item);

  auto create = [&](storage::Tx& tx) { return catalog::create_item(tx, item); };
  auto update = [&](storage::Tx& tx, const std::string& id) {
    auto stored = storage::get_catalog_item(tx, company_id, id);
    if (!stored) throw core::ApiError::not_found("CatalogItem", id);
    domain::CatalogItem changed = item;
    changed.id = id;
    // A shop pushes no tiers, bundles or charges; those set here stay.
    changed.tiers = stored->tiers;
    changed.components = stored->components;
    changed.charge_ids = stored->charge_ids;
    storage::update_catalog_item(tx, changed);
  };
  return intake_once(pool, clock, company_id, kCatalogRefs, ref, create, update);
}

PosIntakeOutcome ingest_pos_transaction(const storage::Pool& pool, const core::Clock& clock,
                                        const std::string& company_id, const domain::PosTxBody& body) {
  const std::string register_name = register_of(body.register_);
  const std::string ref = reference_of(body.external_ref);

  storage::NewPosTransaction transaction;
  transaction.company_id = company_id;
  transaction.id = core::new_id();
  transaction.register_name = register_name;
  transaction.business_day = business_day_of(body.business_day, clock);
  transaction.external_ref = ref;
  transaction.description = body.description;
  transaction.quantity = body.quantity;
  transaction.unit_price = body.unit_price;
  transaction.vat = body.vat && !blank(*body.vat) ? *body.vat : "standard";
  transaction.created_at = core::format_rfc3339(clock.now());

  // Read in the write transaction: a close holds the write lock from its lookup to its commit,
  // so a transaction either lands before the close reads the day or sees the day closed. One
  // stored after the close would never reach an invoice or the VAT report.
  auto tx = pool.write();
  if (storage::pos_reference_known(tx, company_id, register_name, ref)) {
    return {false, transaction.business_day, register_name};
  }
  if (pos_day_closed(tx, company_id, register_name, transaction.business_day)) {
    throw core::ApiError::validation("error.pos.day_closed");
  }
  const bool accepted = storage::insert_pos_transaction(tx, transaction);
  tx.commit();
  return {accepted, transaction.business_day, register_name};
}

}  // namespace kestrune::service::integration
