// What the payment providers share: the API base a run calls, the invoice number a payment
// names, and the start of every payment item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/providers/provider.hpp"

namespace kestrune::domain::providers {

// The configuration's `api_base` when it is a non-blank string (used untrimmed), else the
// provider's `public_base`; trailing "/" removed, so a base of only slashes gives "".
std::string api_base(const nlohmann::json& config, std::string_view public_base);

// The invoice number a Mollie payment or Stripe charge names: `metadata.invoice_number`
// trimmed when it is a non-blank string; else the trimmed `description` with one leading
// "Factuur " or else "Invoice " (exact bytes) removed and trimmed again; none when that is
// empty. The text need not look like a number: the caller looks it up.
std::optional<std::string> payment_invoice_number(const nlohmann::json& payment);

// A paid payment with its id (the reference it is claimed under), the invoice number it
// names and `method`; no_id when "id" is no text or empty. Amount, currency and date are the
// caller's.
PaymentItem payment_item(const nlohmann::json& payment, std::string method);

}  // namespace kestrune::domain::providers
