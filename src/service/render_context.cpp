/*
 * The texts and totals that a rendering needs besides the document itself are gathered here. The
 * company block is built first, from the company's name and settings, and can be loaded alone for
 * letters. The document context moves that block in, adds the relation's name, address and
 * language, and computes the totals last. The reads are separate, not one shared snapshot.
 */
#include "service/render_context.hpp"

#include "core/text.hpp"
#include "domain/display.hpp"
#include "service/relations.hpp"
#include "service/settings.hpp"
#include "storage/company_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

CompanyBlock load_company_block(const storage::Pool& pool, const std::string& company_id) {
  CompanyBlock block;
  {
    // This transaction covers the name alone and ends with the block, before the settings are read
    // through the pool.
    auto tx = pool.read();
    block.name = storage::get_company_name(tx, company_id).value_or("Mijn bedrijf");
  }
  const auto setting = [&](const char* key) { return service::read_setting(pool, company_id, key, ""); };
  const std::string iban = setting("company_iban");
  const std::string address = setting("company_address");
  const std::string postcode_city = setting("company_postcode_city");
  const std::string vat = setting("company_vat");
  const std::string kvk = setting("company_kvk");
  const std::string email = setting("company_email");

  // The order of these calls is the order of the lines in the block; the postal code and city
  // arrive as one setting.
  domain::push_labeled_line(block.lines, "", address);
  domain::push_labeled_line(block.lines, "", postcode_city);
  domain::push_labeled_line(block.lines, "BTW: ", vat);
  domain::push_labeled_line(block.lines, "KvK: ", kvk);
  domain::push_labeled_line(block.lines, "IBAN: ", iban);
  domain::push_labeled_line(block.lines, "", email);
  // Kept apart from the labelled line for callers that need the bare number; it stays unset when
  // blank and is otherwise untrimmed.
  if (!core::trim_white_space(iban).empty()) block.iban = iban;
  return block;
}

RenderContext load_render_context(const storage::Pool& pool, const std::string& company_id,
                                  const domain::Invoice& document) {
  CompanyBlock company = load_company_block(pool, company_id);
  RenderContext context;
  context.company_name = std::move(company.name);
  context.company_lines = std::move(company.lines);
  context.company_iban = std::move(company.iban);

  // Looked up by the document's relation id at rendering time, so a later change to the relation
  // shows on documents made earlier.
  if (auto relation = relations::get(pool, company_id, document.relation_id)) {
    context.relation_name = relation->name;
    const std::string postcode_city(core::trim_white_space(relation->postal_code + " " + relation->city));
    domain::push_labeled_line(context.relation_lines, "", relation->street);
    domain::push_labeled_line(context.relation_lines, "", postcode_city);
    if (relation->tax_ident) domain::push_labeled_line(context.relation_lines, "BTW: ", *relation->tax_ident);
    // The one-line form keeps the street as stored; only blank parts are left out.
    std::string address;
    if (!core::trim_white_space(relation->street).empty()) address = relation->street;
    // The comma appears only between two parts: "Kade 1" and "1011 AB Amsterdam" give "Kade 1,
    // 1011 AB Amsterdam", while a blank street gives "1011 AB Amsterdam" alone.
    if (!postcode_city.empty()) address += (address.empty() ? "" : ", ") + postcode_city;
    if (!address.empty()) context.relation_address = std::move(address);
    context.lang = relation->lang;
  } else {
    // A document outlives its relation: the id then stands in for the name, and address, lines and
    // language keep their defaults.
    context.relation_name = document.relation_id;
  }
  // Not caught here, so an error in the totals means no context is returned.
  context.totals = domain::document_totals(document);
  return context;
}

}  // namespace kestrune::service
