// The payment-page requests to Mollie and Stripe and the reading of their answers. Both
// carry the document number twice, in the description ("Factuur <number>") and in the
// metadata member "invoice_number", since the payment import recognises an invoice by
// either. Amounts always go out in euro:
//   Mollie  POST <base>/v2/payment-links, JSON {"amount":{"currency":"EUR","value":"12.34"},
//           "description":..,"metadata":{"invoice_number":..}}; the value has two decimals,
//           digits beyond them cut off (never rounded up: a customer never pays more).
//   Stripe  POST <base>/v1/checkout/sessions, form body of seven fields in a fixed order;
//           the amount in whole cents, rounded half to even.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"

namespace kestrune::payments {

// "12.345" -> "12.34", "10" -> "10.00", "0.004" -> "0.00".
std::string mollie_amount_value(const core::Decimal& amount);
// "12.345" -> "1234", "12.355" -> "1236", "10" -> "1000". Throws std::overflow_error beyond
// the decimal range.
std::string stripe_unit_amount(const core::Decimal& amount);

// One name or value of a form body: A-Z a-z 0-9 "*-._" kept, a blank as "+", every other
// byte "%XX" (upper-case hex), so "[" is "%5B".
std::string form_encode(std::string_view text);

// `base` without its trailing "/" characters, then `path`.
std::string provider_url(std::string_view base, std::string_view path);

// The compact JSON body of a Mollie payment link.
std::string mollie_payment_link_body(const core::Decimal& open, const std::string& number);
// The form body of a Stripe checkout session returning the customer to `success_url`.
std::string stripe_checkout_body(const core::Decimal& open, const std::string& number, const std::string& success_url);

struct ProviderLink {
  std::string url;
  std::string provider_ref;  // the answer's "id" when it is a string, else ""
};

// A 2xx answer body read: Mollie's "_links"."paymentLink"."href", Stripe's "url". None
// when the body is not JSON or the member is missing or not a string.
std::optional<ProviderLink> read_mollie_link(std::string_view body);
std::optional<ProviderLink> read_stripe_link(std::string_view body);

}  // namespace kestrune::payments
