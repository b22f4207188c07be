// SEPA direct-debit batches: the open amounts of chosen invoices of customers with a mandate,
// collected into one pain.008 file for the bank (payments/sepa.hpp). The export only reads:
// nothing is stored, so the same invoices can be exported again.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "domain/records/bank.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

struct SepaFile {
  std::string file_name;  // "sepa-incasso-" + message id + ".xml"
  std::string xml;
};

// The batch of `body.invoice_ids` in list order, an id listed again collected once. A
// numbered document that is no invoice, is cancelled, or has less than 0.01 open is skipped;
// each amount is the open amount cut to cents. The collection date is `body.collection_date`
// when it reads as "%Y-%m-%d", else `clock.today()`. The creditor's name is the company's,
// else the setting "company_name". Refuses, in this order: "error.sepa.no_invoices" (empty
// list), ApiError::storage, "error.sepa.no_creditor_iban" (setting "company_iban" not of the
// IBAN form once compacted), "error.sepa.no_creditor_id" ("sepa_creditor_id" blank or longer
// than 35 characters), "error.sepa.no_creditor_name" (no name at all), then per id
// ApiError::not_found "Invoice", "error.sepa.not_finalized" (a draft), the totals' refusal of
// its lines, "error.sepa.debtor_incomplete" (relation missing, without a name, or with an IBAN,
// mandate reference or date that the schema refuses: sepa_iban_valid, sepa_mandate_ref_valid,
// sepa_mandate_date_valid), and at the end "error.sepa.nothing_open".
SepaFile export_sepa_direct_debit(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                                  const domain::DdBody& body);

}  // namespace kestrune::service
