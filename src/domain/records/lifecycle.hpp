// Bodies of the document routes that act on documents already made: recording a payment,
// collecting several documents into one and the two bulk actions. Dates and amounts are
// texts here; the routes trim, parse and refuse them with their own keys.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record.hpp"

namespace kestrune::domain {

// A present query parameter `company_id` wins over the body's member.
struct PaymentBody {
  std::optional<std::string> company_id;
  std::string amount;                  // decimal text, trimmed by the route
  std::optional<std::string> paid_on;  // absent or blank: today
  std::optional<std::string> method;   // absent: "manual"; the empty text is kept
  std::optional<std::string> reference;

  bool operator==(const PaymentBody&) const = default;
};

// A present query parameter `company_id` wins over the body's member.
struct CollectBody {
  std::optional<std::string> company_id;
  std::vector<std::string> source_ids;    // in order; fewer than two are refused by the route
  std::optional<std::string> issue_date;  // not a valid date: today
  std::optional<std::string> due_date;    // not a valid date: no due date

  bool operator==(const CollectBody&) const = default;
};

// The bodies of bulk e-mail and bulk ledger booking have the same members; they differ only
// in how refusals name them. The body is the only source of the company.
struct BulkEmailBody {
  std::optional<std::string> company_id;
  std::vector<std::string> ids;

  bool operator==(const BulkEmailBody&) const = default;
};

struct BulkBookBody {
  std::optional<std::string> company_id;
  std::vector<std::string> ids;

  bool operator==(const BulkBookBody&) const = default;
};

inline auto record_table(std::type_identity<PaymentBody>) {
  using B = PaymentBody;
  return core::record<B>("PaymentBody", core::nullable("company_id", &B::company_id),
                         core::required("amount", &B::amount), core::optional_field("paid_on", &B::paid_on),
                         core::optional_field("method", &B::method), core::optional_field("reference", &B::reference));
}

inline auto record_table(std::type_identity<CollectBody>) {
  using B = CollectBody;
  return core::record<B>(
      "CollectBody", core::nullable("company_id", &B::company_id), core::required("source_ids", &B::source_ids),
      core::optional_field("issue_date", &B::issue_date), core::optional_field("due_date", &B::due_date));
}

inline auto record_table(std::type_identity<BulkEmailBody>) {
  using B = BulkEmailBody;
  return core::record<B>("BulkEmailBody", core::nullable("company_id", &B::company_id), core::required("ids", &B::ids));
}

inline auto record_table(std::type_identity<BulkBookBody>) {
  using B = BulkBookBody;
  return core::record<B>("BulkBookBody", core::nullable("company_id", &B::company_id), core::required("ids", &B::ids));
}

}  // namespace kestrune::domain
