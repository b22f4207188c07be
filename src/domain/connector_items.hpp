// What a synchronisation run hands to the imports: an outside customer, an outside sale and
// an outside payment, each known by a reference the provider code builds from the
// provider's own ids ("woo-cust-a@b.nl", "shopify-order-42", a Mollie payment id).
// References are used as built: never trimmed, compared exactly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "domain/invoice.hpp"

namespace kestrune::domain {

struct ExternalCustomer {
  std::string external_ref;
  std::string name;  // as composed; a blank one is replaced when the relation is made
  std::optional<std::string> email;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::string country = "NL";  // two upper-case letters

  bool operator==(const ExternalCustomer&) const = default;
};

struct ExternalSale {
  std::string external_ref;
  std::string relation_id;
  DocKind kind = DocKind::invoice;
  std::chrono::year_month_day date{};  // issue date and due date
  std::string currency = "EUR";
  bool prices_include_vat = false;
  bool finalize = true;
  bool paid = false;                                   // paid in full at the provider; a paid sale is finalized too
  std::optional<std::chrono::year_month_day> paid_on;  // the payment's date; none is today
  std::optional<std::string> reference;
  std::vector<InvoiceLine> lines;

  bool operator==(const ExternalSale&) const = default;
};

// A payment the provider reports; `reference` is the provider's own payment id, which is also
// the reference claimed for it.
struct ExternalPayment {
  std::string invoice_id;
  std::string amount;   // decimal text, stored as written
  std::string paid_on;  // "%Y-%m-%d", stored as written
  std::string method;   // "mollie", "stripe"
  std::string reference;

  bool operator==(const ExternalPayment&) const = default;
};

}  // namespace kestrune::domain
