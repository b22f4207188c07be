/*
 * Turns an open invoice amount and number into the request bodies for two payment providers and
 * reads the page address out of their answers. The body builders pass the amount through their
 * provider's own formatting function, and the form body also sends each name and value through
 * form_encode. Both readers hand their member path to read_link, which reports an unusable answer
 * as an empty optional. Nothing is sent and no state is kept between calls.
 */
#include "payments/payment_links.hpp"

#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/percent.hpp"
#include "core/text.hpp"

namespace kestrune::payments {

std::string mollie_amount_value(const core::Decimal& amount) { return amount.trunc_dp(2).rescaled(2).to_string(); }

std::string stripe_unit_amount(const core::Decimal& amount) {
  // Scaling comes before rounding, so whole cents are rounded: 12.345 becomes 1234.5 and then
  // 1234, the even neighbour.
  return (amount * core::Decimal::from_int(100)).round_dp(0).to_string();
}

std::string form_encode(std::string_view text) { return core::percent_encode(text, "*-._", core::PlusSign::blank); }

std::string provider_url(std::string_view base, std::string_view path) {
  return std::string(core::strip_trailing_slashes(base)) + std::string(path);
}

std::string mollie_payment_link_body(const core::Decimal& open, const std::string& number) {
  // ordered_json keeps the members in the order they are added; the plain json type would sort
  // them by key.
  nlohmann::ordered_json body;
  body["amount"] = {{"currency", "EUR"}, {"value", mollie_amount_value(open)}};
  body["description"] = "Factuur " + number;
  body["metadata"] = {{"invoice_number", number}};
  return body.dump();
}

std::string stripe_checkout_body(const core::Decimal& open, const std::string& number, const std::string& success_url) {
  const std::pair<std::string_view, std::string> fields[] = {
      {"mode", "payment"},
      {"success_url", success_url},
      {"line_items[0][quantity]", "1"},
      {"line_items[0][price_data][currency]", "eur"},
      {"line_items[0][price_data][unit_amount]", stripe_unit_amount(open)},
      {"line_items[0][price_data][product_data][name]", "Factuur " + number},
      {"metadata[invoice_number]", number},
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    // Name and value are encoded separately, so a "&" or "=" inside the number or URL stays data
    // and only the separators added here split fields.
    body += form_encode(name) + "=" + form_encode(value);
  }
  return body;
}

namespace {

// The text at `path` through nested objects, or none.
std::optional<ProviderLink> read_link(std::string_view body, std::initializer_list<const char*> path) {
  // With exceptions switched off, text that is not JSON gives a discarded value, tested before
  // anything else touches it.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  const nlohmann::json* at = &answer;
  for (const char* name : path) {
    // The check must precede the lookup below: operator[] on a const object has no defined result
    // for an absent key.
    if (!at->is_object() || !at->contains(name)) return std::nullopt;
    at = &(*at)[name];
  }
  if (!at->is_string()) return std::nullopt;
  ProviderLink link{at->get<std::string>(), ""};
  // The id is optional and read from the top level, however deep the path went.
  if (const auto id = answer.find("id"); id != answer.end() && id->is_string())
    link.provider_ref = id->get<std::string>();
  return link;
}

}  // namespace

std::optional<ProviderLink> read_mollie_link(std::string_view body) {
  return read_link(body, {"_links", "paymentLink", "href"});
}

std::optional<ProviderLink> read_stripe_link(std::string_view body) { return read_link(body, {"url"}); }

}  // namespace kestrune::payments
