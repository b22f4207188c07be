// What every rendering of a document prints around its lines: the company block, the
// relation block, the company's IBAN, the totals and the language of the labels. Read afresh
// at every call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "domain/totals.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The company's letter head.
struct CompanyBlock {
  std::string name;                 // "Mijn bedrijf" when the company has no row
  std::vector<std::string> lines;   // address, postcode and city, "BTW: ", "IBAN: ", e-mail
  std::optional<std::string> iban;  // `company_iban` as stored, when not blank
};

struct RenderContext {
  std::string company_name;
  std::vector<std::string> company_lines;
  std::string relation_name;                    // the document's relation id when the relation is gone
  std::vector<std::string> relation_lines;      // street, postcode and city, "BTW: "
  std::optional<std::string> relation_address;  // "street, postcode city" on one line
  std::optional<std::string> company_iban;
  domain::Totals totals;
  domain::DocLang lang = domain::DocLang::nl;  // the relation's; Dutch without one
};

// The company's name and the header lines from the settings `company_address`,
// `company_postcode_city`, `company_vat` ("BTW: "), `company_kvk` ("KvK: "), `company_iban`
// ("IBAN: ") and `company_email` (company, then "default", then empty), each trimmed and left
// out when blank. Throws ApiError::storage
// when the name cannot be read; settings reads never fail.
CompanyBlock load_company_block(const storage::Pool& pool, const std::string& company_id);

// The context of one document of the company (its own company_id is not looked at). Throws
// ApiError::storage when the company name or the relation cannot be read, and the
// validation refusal of document_totals for a line or discount that does not compute.
RenderContext load_render_context(const storage::Pool& pool, const std::string& company_id,
                                  const domain::Invoice& document);

}  // namespace kestrune::service
