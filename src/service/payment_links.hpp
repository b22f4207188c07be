// Payment pages at the company's provider ("payment_provider" exactly "mollie" or "stripe")
// for what is still open of a numbered invoice. Nothing is stored: every call asks the
// provider for a new page, once, without retrying.
#pragma once

#include <chrono>
#include <string>

#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

inline constexpr std::chrono::milliseconds kPaymentProviderTimeout = std::chrono::seconds(20);

// Where Stripe sends the customer after paying when "payment_return_url" is blank.
inline constexpr const char* kDefaultPaymentReturnUrl = "https://pay.kestrune.nl/betaald";

struct PaymentLink {
  std::string url;           // the hosted page, as the provider answered it
  std::string provider_ref;  // the provider's id of the page; "" when it gave none
};

// Whether a document can be paid online: a numbered invoice that is not cancelled.
bool payable_invoice(const domain::Invoice& document);

// Asks the provider for a page for the open amount (gross minus payments) of the document the
// caller loaded for the company. Refuses, in this order and before the next step is read:
// "error.payment.not_finalized" (not payable_invoice), the totals' refusal, ApiError::storage
// for the payments, "error.pay.nothing_open", "error.pay.not_configured" (provider, or a key
// that is blank once revealed), ApiError::storage when a provider setting cannot be read,
// then "error.pay.failed" for anything that goes wrong with the provider within `timeout`.
PaymentLink create_payment_link(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                const domain::Invoice& document,
                                std::chrono::milliseconds timeout = kPaymentProviderTimeout);

// The office's link for document `id` of the company: NotFound "Invoice", then as above.
PaymentLink payment_link_for_document(const storage::Pool& pool, const core::SecretKey& key,
                                      const std::string& company_id, const std::string& id,
                                      std::chrono::milliseconds timeout = kPaymentProviderTimeout);

// The customer's link for the token's document: find_share's refusals, then as above.
PaymentLink pay_shared_document(const storage::Pool& pool, const core::SecretKey& key, const std::string& token,
                                std::chrono::milliseconds timeout = kPaymentProviderTimeout);

}  // namespace kestrune::service
