/*
 * Holds what payment readers share: choosing the API base, finding the invoice a payment names,
 * and starting a payment item that the provider's reader completes.
 */
#include "domain/providers/payments.hpp"

#include "core/text.hpp"
#include "domain/providers/reading.hpp"

namespace kestrune::domain::providers {

std::string api_base(const nlohmann::json& config, std::string_view public_base) {
  const std::string configured = text_member_or_empty(config, "api_base");
  // The stripped text may still refer to configured, so it is copied into an owning string before
  // return.
  return std::string(
      core::strip_trailing_slashes(core::trim_white_space(configured).empty() ? public_base : configured));
}

// A missing metadata member reads as empty text, so the description is used next.
std::optional<std::string> payment_invoice_number(const nlohmann::json& payment) {
  const std::string number = text_member_or_empty(or_null(member(payment, "metadata")), "invoice_number");
  if (const auto trimmed = core::trim_white_space(number); !trimmed.empty()) return std::string(trimmed);

  const std::string description_text = text_member_or_empty(payment, "description");
  std::string_view description = core::trim_white_space(description_text);
  // Trimmed before the prefix test: "Factuur" followed only by blanks stays "Factuur".
  if (description.starts_with("Factuur ")) {
    description.remove_prefix(8);
  } else if (description.starts_with("Invoice ")) {
    description.remove_prefix(8);
  }
  description = core::trim_white_space(description);
  if (description.empty()) return std::nullopt;
  return std::string(description);
}

// The caller must check for the usable kind before adding amount, currency and date.
PaymentItem payment_item(const nlohmann::json& payment, std::string method) {
  PaymentItem item;
  const std::string id = text_member_or_empty(payment, "id");
  if (id.empty()) {
    item.kind = PaymentItem::Kind::no_id;
    return item;
  }
  item.kind = PaymentItem::Kind::usable;
  // Can stay empty without changing the kind; only the id decides whether the item is usable.
  item.invoice_number = payment_invoice_number(payment);
  item.payment.reference = id;
  item.payment.method = std::move(method);
  return item;
}

}  // namespace kestrune::domain::providers
