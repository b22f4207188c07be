// A payment of a document as listed (document view, GDPR export): the texts exactly as
// stored. Written only; a payment is recorded through PaymentBody.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "core/record.hpp"

namespace kestrune::domain {

struct Payment {
  std::string id;
  std::string amount;   // decimal text
  std::string paid_on;  // "%Y-%m-%d" by convention, not checked
  std::string method;   // "manual", "external", "bank", "mollie", "stripe"
  std::optional<std::string> reference;

  bool operator==(const Payment&) const = default;
};

inline auto record_table(std::type_identity<Payment>) {
  using P = Payment;
  return core::record<P>("Payment", core::required("id", &P::id), core::required("amount", &P::amount),
                         core::required("paid_on", &P::paid_on), core::required("method", &P::method),
                         core::optional_field("reference", &P::reference));
}

// All five members, `reference` null when absent.
inline nlohmann::json serialize_payment(const Payment& payment) { return core::to_json(payment); }

}  // namespace kestrune::domain
