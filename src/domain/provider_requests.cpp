/*
 * Builds the list URLs and API bases for provider requests and reads the texts they depend on from
 * stored JSON. A URL is assembled in a fixed order: the base without trailing slashes, the path
 * with its fixed query, then the encoded cursor. Malformed or missing JSON members read as empty
 * text, which then selects a default or the next source.
 */
#include "domain/provider_requests.hpp"

#include "core/percent.hpp"
#include "core/text.hpp"
#include "domain/connector_reading.hpp"

namespace kestrune::domain::connectors {
namespace {

// The url must already contain a "?" query, since parameter brings its own "&" and "=". An empty
// cursor counts as none, so a first run sends no filter.
std::string with_cursor(std::string url, std::string_view parameter, const std::optional<std::string>& cursor) {
  if (cursor && !cursor->empty()) {
    url += parameter;
    url += percent_encode_cursor(*cursor);
  }
  return url;
}

// Trimming serves only the blank test. The chosen view may point into configured, so the result is
// copied into a string before that local goes away.
std::string api_base(const nlohmann::json& config, std::string_view public_base) {
  const std::string configured = member_text(config, "api_base");
  return strip_trailing_slashes(core::trim_white_space(configured).empty() ? public_base : configured);
}

}  // namespace

nlohmann::json stored_json(std::string_view text) { return parse_answer(text).value_or(nlohmann::json::object()); }

// The type checks come before get, which would throw on a member that is not a string.
std::string member_text(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Encoding keeps a cursor such as "a&b" one value, as "a%26b", instead of starting a new
// parameter.
std::string percent_encode_cursor(std::string_view cursor) { return core::percent_encode(cursor, "-._~"); }

std::string stripe_api_base(const nlohmann::json& config) { return api_base(config, kStripePublicBase); }

std::string mollie_api_base(const nlohmann::json& config) { return api_base(config, kMolliePublicBase); }

// Ascending order matters with a limited page: the oldest changes come first, so newer ones can
// follow from a later cursor.
std::string woocommerce_orders_url(std::string_view base, const std::optional<std::string>& cursor) {
  return with_cursor(strip_trailing_slashes(base) +
                         "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed",
                     "&modified_after=", cursor);
}

std::string shopify_orders_url(std::string_view base, const std::optional<std::string>& cursor, std::uint32_t limit) {
  return with_cursor(
      strip_trailing_slashes(base) +
          "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=" + std::to_string(limit),
      "&updated_at_min=", cursor);
}

std::string lightspeed_sales_url(std::string_view base, const std::optional<std::string>& cursor) {
  return with_cursor(strip_trailing_slashes(base) + "/api/v1/sales?status=completed&order=completed_at+asc",
                     "&since=", cursor);
}

// Metadata is tried first; if it is absent, not an object or blank, the description decides.
// "Invoice 2024-001" gives "2024-001", and only one prefix is removed, so "Factuur Invoice 7"
// gives "Invoice 7".
std::optional<std::string> payment_invoice_number(const nlohmann::json& payment) {
  if (payment.is_object()) {
    const auto metadata = payment.find("metadata");
    if (metadata != payment.end()) {
      const std::string number = member_text(*metadata, "invoice_number");
      const auto trimmed = core::trim_white_space(number);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  const std::string description_text = member_text(payment, "description");
  std::string_view description = core::trim_white_space(description_text);
  // Trimmed before the prefix test: "Factuur" followed only by blanks stays "Factuur".
  if (description.starts_with("Factuur ")) {
    // Eight is the length of the prefix including its blank, and has to change with it.
    description.remove_prefix(8);
  } else if (description.starts_with("Invoice ")) {
    description.remove_prefix(8);
  }
  description = core::trim_white_space(description);
  if (description.empty()) return std::nullopt;
  return std::string(description);
}

}  // namespace kestrune::domain::connectors
