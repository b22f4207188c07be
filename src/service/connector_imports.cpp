/*
 * Turns customers, sales and payments from outside into stored records, at most once per
 * reference. Each import looks up the reference first and, when it is unknown, writes the record
 * and claims the reference in the same transaction. upsert_relation opens and commits that
 * transaction itself, while import_sale and import_payment get theirs, with the collected document
 * events, from write_then_dispatch. A sale refers to its customer by relation id, so the relation
 * has to exist before the sale is imported.
 */
#include "service/connector_imports.hpp"

#include "core/api_error.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/decimal_field.hpp"
#include "service/document_events.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "service/payments.hpp"
#include "service/relations.hpp"
#include "service/sale_settlement.hpp"
#include "storage/external_refs.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::service {

namespace {

// The entity type is part of the lookup, so a customer and a sale with the same reference are not
// taken for each other.
constexpr const char* kRelationRefs = "relation";
constexpr const char* kDocumentRefs = "document";

// Claims the reference for the record made in this transaction. The write lock is held since
// the lookup, so the claim cannot lose; if it ever does, the record is rolled back rather than
// left beside another one.
void claim(storage::Tx& tx, const core::Clock& clock, const std::string& company_id, const char* entity_type,
           const std::string& reference, const std::string& id) {
  if (!storage::insert_external_ref(tx, company_id, entity_type, reference, id, core::format_rfc3339(clock.now()))) {
    throw core::ApiError::storage("external reference claimed concurrently: " + reference);
  }
}

domain::Relation relation_of(const std::string& company_id, const domain::ExternalCustomer& customer) {
  domain::Relation r;
  r.company_id = company_id;
  std::string name(core::trim_white_space(customer.name));
  r.name = name.empty() ? "Webshopklant" : name;
  r.email = customer.email;
  r.lang = domain::DocLang::nl;
  r.street = customer.street.value_or("");
  r.postal_code = customer.postal_code.value_or("");
  r.city = customer.city.value_or("");
  r.country = customer.country;
  r.segment = "consument";
  return r;
}

// Copies relation_id as it stands: the caller fills it in first, as the sync does with the answer
// of upsert_relation.
domain::Invoice document_of(const std::string& company_id, const domain::ExternalSale& sale) {
  domain::Invoice d;
  d.company_id = company_id;
  d.kind = sale.kind;
  d.relation_id = sale.relation_id;
  d.issue_date = sale.date;
  d.due_date = sale.date;
  d.currency = sale.currency;
  d.reference = sale.reference;
  d.prices_include_vat = sale.prices_include_vat;
  d.lines = sale.lines;
  return d;
}

}  // namespace

std::string upsert_relation(const Env& env, const std::string& company_id, const domain::ExternalCustomer& customer) {
  auto tx = env.pool.write();
  if (auto known = storage::find_entity_by_external_ref(tx, company_id, kRelationRefs, customer.external_ref)) {
    // Nothing has been written at this point, so the transaction ends without a commit.
    return *known;
  }
  const std::string id = relations::create(tx, relation_of(company_id, customer));
  claim(tx, env.clock, company_id, kRelationRefs, customer.external_ref, id);
  tx.commit();
  return id;
}

std::string import_sale(const Env& env, const std::string& company_id, const domain::ExternalSale& sale) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, sale.external_ref)) {
      // A known sale stops here, so a later change at the source, such as an open order that is
      // paid by now, does not reach the document.
      return *known;
    }
    const std::string id = create_document(tx, document_of(company_id, sale));
    // Claimed before finalizing, yet in the same transaction: a refusal by finalize_document or
    // pay_sale undoes the draft and the claim together.
    claim(tx, env.clock, company_id, kDocumentRefs, sale.external_ref, id);
    // A paid sale is finalized even when `finalize` is false. With both false the document stays a
    // draft.
    if (!sale.finalize && !sale.paid) return id;
    finalize_document(tx, events, company_id, id);
    // Payment is for invoices only: a paid sale of another kind ends here, finalized but without a
    // payment.
    if (!sale.paid || sale.kind != domain::DocKind::invoice) return id;

    // Read back so that pay_sale works on the document as finalizing left it, not on the draft.
    auto document = storage::get_invoice(tx, company_id, id);
    if (!document) throw core::ApiError::not_found("Invoice", id);
    pay_sale(tx, events, env.clock, company_id, *document, sale.external_ref, sale.paid_on);
    return id;
  });
}

PaymentImport import_payment(const Env& env, const std::string& company_id, const std::string& entity_type,
                             const std::optional<std::string>& invoice_number, const std::string& currency,
                             domain::ExternalPayment payment) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    if (storage::find_entity_by_external_ref(tx, company_id, entity_type, payment.reference)) {
      return PaymentImport::known;
    }
    // Both unmatched answers leave the reference unclaimed, so a later run that still gets this
    // payment can record it once the invoice is there.
    if (!invoice_number) return PaymentImport::unmatched;
    auto invoice_id = storage::find_invoice_id_by_number(tx, company_id, *invoice_number);
    if (!invoice_id) return PaymentImport::unmatched;
    auto document = storage::get_invoice(tx, company_id, *invoice_id);
    if (!document) throw core::ApiError::not_found("Invoice", *invoice_id);
    // The provider's amount is stored as written, so it must read as a payment first.
    const auto amount = domain::read_decimal_text(payment.amount);
    // Zero is refused like a negative amount: "0.00" throws, "12.50" passes and is stored as that
    // text.
    if (!amount || !amount->is_positive()) throw core::ApiError::validation("error.payment.invalid_amount");
    // Amounts are never converted: money in another currency does not pay the document.
    if (currency != core::ascii_upper(document->currency)) {
      // Only the document's side is upper-cased: an incoming "EUR" matches a document in "eur",
      // but an incoming "eur" ends here.
      throw core::ApiError::validation("error.payment.currency_mismatch");
    }
    payment.invoice_id = *invoice_id;
    storage::insert_payment(tx, company_id, payment.invoice_id, payment.amount, payment.paid_on, payment.method,
                            payment.reference);
    // Has to follow the insert, or the new payment would not count towards the paid status.
    refresh_paid_status(tx, events, company_id, *document);
    // The claim holds the invoice's id, so looking up a payment reference leads to the document it
    // paid.
    claim(tx, env.clock, company_id, entity_type.c_str(), payment.reference, payment.invoice_id);
    return PaymentImport::recorded;
  });
}

}  // namespace kestrune::service
