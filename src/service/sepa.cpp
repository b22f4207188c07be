/*
 * Builds a direct-debit file from chosen invoices. The creditor's details are checked first, then
 * each invoice is either skipped, refused or turned into one debit, and the finished batch is
 * written as XML. A refusal at any point throws away the whole batch, so the caller gets a
 * complete file or none.
 */
#include "service/sepa.hpp"

#include <set>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/xml_text.hpp"
#include "domain/totals.hpp"
#include "payments/sepa.hpp"
#include "service/settings.hpp"
#include "storage/company_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

core::ApiError debtor_incomplete() { return core::ApiError::validation("error.sepa.debtor_incomplete"); }

// A missing value and a blank one both become empty text, so the mandate checks treat them alike.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(core::trim_white_space(*text)) : std::string();
}

}  // namespace

SepaFile export_sepa_direct_debit(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                                  const domain::DdBody& body) {
  if (body.invoice_ids.empty()) throw core::ApiError::validation("error.sepa.no_invoices");
  // Settings first, on connections of their own, before the read transaction holds one.
  const std::string creditor_iban = payments::compact_iban(service::read_setting(pool, company_id, "company_iban", ""));
  const std::string creditor_id(
      core::trim_white_space(service::read_setting(pool, company_id, "sepa_creditor_id", "")));
  // Only a fallback, used when the company record gives no usable name.
  const std::string name_setting(core::trim_white_space(service::read_setting(pool, company_id, "company_name", "")));

  auto tx = pool.read();
  payments::DirectDebitBatch batch;
  batch.company_name = storage::get_company_name(tx, company_id).value_or("");
  // The schema takes no batch without a well-formed creditor account, identifier and name.
  if (!payments::sepa_iban_valid(creditor_iban)) throw core::ApiError::validation("error.sepa.no_creditor_iban");
  // The limit applies to the length as XML text, which is why it is not measured with `size()`.
  const std::size_t id_length = core::xml_text_length(creditor_id);
  if (id_length == 0 || id_length > 35) throw core::ApiError::validation("error.sepa.no_creditor_id");
  if (core::xml_text_length(batch.company_name) == 0) {
    if (core::xml_text_length(name_setting) == 0) throw core::ApiError::validation("error.sepa.no_creditor_name");
    batch.company_name = name_setting;
  }
  batch.creditor_iban = creditor_iban;
  batch.creditor_id = creditor_id;
  // A date that does not parse is not refused; it falls back to today just as a missing one does.
  const auto requested = body.collection_date ? core::parse_date(*body.collection_date) : std::nullopt;
  batch.collection_date = requested.value_or(clock.today());

  std::set<std::string> seen;
  for (const auto& id : body.invoice_ids) {
    // Collecting one invoice twice in a batch would debit the customer twice.
    if (!seen.insert(id).second) continue;
    const auto document = storage::get_invoice(tx, company_id, id);
    if (!document) throw core::ApiError::not_found("Invoice", id);
    // This test comes before the one on kind and status, so an unnumbered quote is refused while a
    // numbered one is merely skipped.
    if (!document->number) throw core::ApiError::validation("error.sepa.not_finalized");
    // Only an invoice in force is owed: a quote or order is no claim, a cancelled one was withdrawn.
    if (document->kind != domain::DocKind::invoice || document->status == domain::InvoiceStatus::cancelled) continue;
    const core::Decimal gross = domain::document_totals(*document).gross;
    // Earlier payments are deducted before the cut to cents: a gross of 121.00 with 100.00 paid
    // debits 21.00, while 0.004 open becomes zero and is skipped below. An overpaid invoice comes
    // out negative and is skipped as well.
    const core::Decimal amount = payments::sepa_amount(gross - storage::sum_payments(tx, company_id, document->id));
    if (!amount.is_positive()) continue;  // nothing open, or less than a cent

    const auto relation = storage::get_relation(tx, company_id, document->relation_id);
    if (!relation) throw debtor_incomplete();
    // The fields are filled by position, so their order must match the struct. IBAN and mandate
    // fields are cleaned up here, and the checks below see exactly the values that go into the
    // file.
    payments::DirectDebitTx debit{*document->number,
                                  relation->name,
                                  payments::compact_iban(relation->iban.value_or("")),
                                  trimmed(relation->sepa_mandate_ref),
                                  trimmed(relation->sepa_mandate_date),
                                  amount};
    // A debtor the schema refuses would make the bank refuse the whole batch.
    if (!payments::sepa_iban_valid(debit.debtor_iban) || core::xml_text_length(debit.debtor_name) == 0 ||
        !payments::sepa_mandate_ref_valid(debit.mandate_ref) ||
        !payments::sepa_mandate_date_valid(debit.mandate_date)) {
      // One unusable debtor stops the export, even when earlier invoices were already collected.
      throw debtor_incomplete();
    }
    batch.transactions.push_back(std::move(debit));
  }
  // Reached with an empty batch when every listed invoice was skipped.
  if (batch.transactions.empty()) throw core::ApiError::validation("error.sepa.nothing_open");

  // The clock is read once, so the message id and the creation time describe the same instant.
  const core::SysTime now = clock.now();
  batch.message_id = payments::sepa_message_id(now);
  batch.creation_time = payments::sepa_creation_time(now);
  return {"sepa-incasso-" + batch.message_id + ".xml", payments::write_pain008(batch)};
}

}  // namespace kestrune::service
