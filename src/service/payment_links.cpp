/*
 * Asks Mollie or Stripe for a payment page covering what is still open on an invoice. One read
 * transaction works out the open amount and gathers the provider's URL, key and request body; it
 * closes before the single POST, and the answer is then read for the link. The entry points by
 * document id and by share token only load the document and hand it to the same function. Nothing
 * is written to the database here.
 */
#include "service/payment_links.hpp"

#include <algorithm>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "deliver/http_client.hpp"
#include "domain/totals.hpp"
#include "payments/payment_links.hpp"
#include "service/documents.hpp"
#include "service/shares.hpp"
#include "storage/payment_store.hpp"
#include "storage/settings_catalogue.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

// Logs the reason and returns the error for the caller to throw, so the client sees one key for
// every provider failure.
core::ApiError pay_failed(const std::string& url, const std::string& why) {
  deliver::log_failed_call("betaallink", url, why);
  return core::ApiError::validation("error.pay.failed");
}

// One POST to the provider. The answer of a refusal is neither read further nor shown.
std::string post_to_provider(const std::string& url, const std::string& api_key, const std::string& content_type,
                             std::string body, std::chrono::milliseconds timeout) {
  deliver::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", content_type}};
  request.body = std::move(body);
  request.total_timeout = timeout;
  // Connecting may not outlast the whole call: with a total of 3 seconds, a longer connect limit
  // is cut to 3.
  request.connect_timeout = std::min(request.connect_timeout, timeout);
  deliver::HttpResponse response;
  try {
    response = deliver::fetch(request);
  } catch (const deliver::HttpError& e) {
    throw pay_failed(url, e.what());
  }
  if (response.status < 200 || response.status > 299) {
    throw pay_failed(url, "status " + std::to_string(response.status));
  }
  return std::move(response.body);
}

}  // namespace

// A paid invoice still passes this test; it is the open amount that stops a second payment later
// on.
bool payable_invoice(const domain::Invoice& document) {
  return document.kind == domain::DocKind::invoice && document.number &&
         document.status != domain::InvoiceStatus::cancelled;
}

PaymentLink create_payment_link(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                const domain::Invoice& document, std::chrono::milliseconds timeout) {
  // The number is dereferenced below without a further check and relies on this refusal.
  if (!payable_invoice(document)) throw core::ApiError::validation("error.payment.not_finalized");
  const core::Decimal gross = domain::document_totals(document).gross;
  const std::string& number = *document.number;
  bool mollie = false;
  std::string api_key;
  std::string url;
  std::string body;
  {
    // Given back before the provider is asked: a slow provider holds no connection.
    auto tx = pool.read();
    // A gross of 121.00 with 100.00 paid asks for 21.00. Fully paid or overpaid gives zero or less
    // and is refused.
    const core::Decimal open = gross - storage::sum_payments(tx, company_id, document.id);
    if (!open.is_positive()) throw core::ApiError::validation("error.pay.nothing_open");
    // Settings are read only now, once the amount is known to be payable.
    const std::string provider = storage::get_setting(tx, company_id, "payment_provider", "none");
    // The default "none" and any unknown name end here, so below this line "not mollie" means
    // Stripe.
    if (provider != "mollie" && provider != "stripe") throw core::ApiError::validation("error.pay.not_configured");
    mollie = provider == "mollie";
    api_key = storage::get_credential_setting(tx, key, company_id, mollie ? "mollie_api_key" : "stripe_api_key");
    if (core::trim_white_space(api_key).empty()) throw core::ApiError::validation("error.pay.not_configured");
    if (mollie) {
      url = payments::provider_url(
          storage::get_setting_checked(tx, company_id, "mollie_api_base", std::string(storage::kDefaultMollieApiBase)),
          "/v2/payment-links");
      body = payments::mollie_payment_link_body(open, number);
    } else {
      url = payments::provider_url(
          storage::get_setting_checked(tx, company_id, "stripe_api_base", std::string(storage::kDefaultStripeApiBase)),
          "/v1/checkout/sessions");
      // Only the Stripe body takes a return page; a blank setting falls back to the default one.
      std::string return_url = storage::get_setting_checked(tx, company_id, "payment_return_url", "");
      if (core::trim_white_space(return_url).empty()) return_url = kDefaultPaymentReturnUrl;
      body = payments::stripe_checkout_body(open, number, return_url);
    }
  }
  // The content type has to match the body built above: JSON for Mollie, form fields for Stripe.
  const std::string answer = post_to_provider(
      url, api_key, mollie ? "application/json" : "application/x-www-form-urlencoded", std::move(body), timeout);
  auto link = mollie ? payments::read_mollie_link(answer) : payments::read_stripe_link(answer);
  // A success status without a readable link counts as a failed call.
  if (!link) throw pay_failed(url, "answer without a payment page");
  return {std::move(link->url), std::move(link->provider_ref)};
}

PaymentLink payment_link_for_document(const storage::Pool& pool, const core::SecretKey& key,
                                      const std::string& company_id, const std::string& id,
                                      std::chrono::milliseconds timeout) {
  const auto document = require_document(pool, company_id, id);
  return create_payment_link(pool, key, company_id, document, timeout);
}

// The company comes from the share the token leads to, so its settings and key are used and the
// caller names no company.
PaymentLink pay_shared_document(const storage::Pool& pool, const core::SecretKey& key, const std::string& token,
                                std::chrono::milliseconds timeout) {
  const auto shared = find_share(pool, token);
  return create_payment_link(pool, key, shared.company_id, shared.document, timeout);
}

}  // namespace kestrune::service
