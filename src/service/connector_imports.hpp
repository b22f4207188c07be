// The imports of a synchronisation run: an outside customer becomes a relation, an outside
// sale a finalized (and, when paid, settled) document, an outside payment a payment on the
// document it names. Each happens once per company and reference.
//
// A record and the claim of its reference are written in one write transaction, which holds
// the write lock from the lookup on: two runs that meet one new reference at the same moment
// make one record, and a failure half-way leaves nothing behind, so the next run imports the
// item afresh. Document events go out after the commit.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/connector_items.hpp"
#include "service/env.hpp"
#include "service/sale_settlement.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The relation registered for the customer's reference ("relation"), unchanged; or a new one
// (name trimmed, "Webshopklant" when blank; the customer's country, segment "consument",
// language nl; absent address parts as empty texts) claimed for it. Throws ApiError::storage.
std::string upsert_relation(const Env& env, const std::string& company_id, const domain::ExternalCustomer& customer);

// The document registered for the sale's reference ("document"), untouched; or a new one:
// the draft (in the sale's currency, due on the sale's date), its claim, its finalizing when
// the sale asks for it or is paid, and for a paid invoice with a gross total above zero one
// payment of that total dated the sale's `paid_on` (else today), method "external", the sale's
// reference, and the paid status.
// Throws the document's refusal (Validation, e.g. "error.invoice.no_lines"), ApiError::storage.
std::string import_sale(const Env& env, const std::string& company_id, const domain::ExternalSale& sale);

enum class PaymentImport {
  recorded,   // the payment and its claim are stored
  known,      // the reference was claimed before; nothing written
  unmatched,  // no number, or no document of the company carries it; nothing written
};

// Unless `payment.reference` is claimed under `entity_type` ("mollie_payment",
// "stripe_charge") already, records the provider's payment on the company's document carrying
// `invoice_number`, refreshes its paid status and claims the reference, all in one
// transaction; `payment.invoice_id` is filled in here. The date is stored unchecked, the
// amount as written once it reads as a decimal above zero. Throws "error.payment.invalid_amount"
// when it does not, "error.payment.currency_mismatch" when `currency` (upper-case) is not the
// document's, the totals' refusal of the document's lines, ApiError::storage.
PaymentImport import_payment(const Env& env, const std::string& company_id, const std::string& entity_type,
                             const std::optional<std::string>& invoice_number, const std::string& currency,
                             domain::ExternalPayment payment);

}  // namespace kestrune::service
