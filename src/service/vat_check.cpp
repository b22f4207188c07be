/*
 * Checks a relation's stored VAT number in steps that can each end the run: the relation must
 * exist and its number must normalize before the base address is read and VIES is asked.
 */
#include "service/vat_check.hpp"

#include "core/api_error.hpp"
#include "service/relations.hpp"
#include "service/settings.hpp"

namespace kestrune::service {

VatCheckResult check_relation_vat(const storage::Pool& pool, const std::string& company_id,
                                  const std::string& relation_id, std::chrono::milliseconds timeout) {
  const auto relation = relations::get(pool, company_id, relation_id);
  if (!relation) throw core::ApiError::not_found("Relation", relation_id);

  // A missing tax_ident goes in as empty text, so no separate test for it is needed.
  const auto vat = deliver::normalize_vat_number(relation->tax_ident.value_or(""));
  if (!vat) throw core::ApiError::validation("error.vat_check.no_number");

  const std::string base =
      deliver::vies_base_url(read_setting(pool, company_id, "vies_api_base", std::string(deliver::kViesDefaultBase)));
  return deliver::check_vat_number(base, *vat, timeout);
}

}  // namespace kestrune::service
