// The pieces every conversation with a shop, till or payment provider is built from: the list
// URLs, the API bases of the payment providers, member reading of the stored configuration
// and credentials, and the invoice number a payment refers to. The connection test and the
// synchronisation runs use exactly these, so both send the same requests. None of them fails.
//
// URL rules: a base loses every trailing "/" (white space is not trimmed, so a base ending in
// a blank keeps it and stays unusable); a cursor is appended percent-encoded, every byte but
// A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" in upper-case hex, so a "+" or "&" in it
// reaches the provider as part of the value. The "+asc" of the fixed query texts is literal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::domain::connectors {

// Public API bases, used when the configuration names none.
inline constexpr std::string_view kStripePublicBase = "https://api.stripe.com";
inline constexpr std::string_view kMolliePublicBase = "https://api.mollie.com";

// A stored configuration or credentials text as one JSON value (white space around it
// allowed); an empty object when it is not exactly one JSON value.
nlohmann::json stored_json(std::string_view text);

// The member's text when `object` is a JSON object holding it as a string, untrimmed; else
// empty. Reads configuration and credential members alike.
std::string member_text(const nlohmann::json& object, std::string_view name);

// `text` without its trailing "/" characters.
std::string strip_trailing_slashes(std::string_view text);

// The cursor as a query value (see above); not trimmed.
std::string percent_encode_cursor(std::string_view cursor);

// The configuration's `api_base` when it is a non-blank string (used untrimmed), else the
// provider's public base; trailing "/" removed, so a base of only slashes gives "".
std::string stripe_api_base(const nlohmann::json& config);
std::string mollie_api_base(const nlohmann::json& config);

// base + "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed",
// then "&modified_after=" and the encoded cursor when one is given and not empty.
std::string woocommerce_orders_url(std::string_view base, const std::optional<std::string>& cursor);
// base + "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=" + limit, then
// "&updated_at_min=" and the encoded cursor when one is given and not empty.
std::string shopify_orders_url(std::string_view base, const std::optional<std::string>& cursor, std::uint32_t limit);
// base + "/api/v1/sales?status=completed&order=completed_at+asc" (no page size), then
// "&since=" and the encoded cursor when one is given and not empty.
std::string lightspeed_sales_url(std::string_view base, const std::optional<std::string>& cursor);

// The invoice number a Mollie payment or Stripe charge names: `metadata.invoice_number`
// trimmed when it is a non-blank string; else the trimmed `description` with one leading
// "Factuur " or else "Invoice " (exact bytes) removed and trimmed again; none when that is
// empty. The text need not look like a number: the caller looks it up.
std::optional<std::string> payment_invoice_number(const nlohmann::json& payment);

}  // namespace kestrune::domain::connectors
