// Bodies of SEPA direct debit and the bank-statement import: the batch request, the import
// of one statement and the confirming or ignoring of one imported entry.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record.hpp"

namespace kestrune::domain {

// A present query parameter `company_id` wins over the body's member.
struct DdBody {
  std::optional<std::string> company_id;
  std::vector<std::string> invoice_ids;        // an empty list is refused by the route
  std::optional<std::string> collection_date;  // not a valid date: today

  bool operator==(const DdBody&) const = default;
};

// "ImportBody" of the bank-statement import (the catalog import has another of that name).
// The body is the only source of the company, as for the two entry bodies below.
struct BankImportBody {
  std::optional<std::string> company_id;
  std::optional<std::string> filename;
  std::string content;  // MT940 or CAMT.053, read untrimmed

  bool operator==(const BankImportBody&) const = default;
};

struct ConfirmBody {
  std::optional<std::string> company_id;
  std::string invoice_id;  // the invoice the entry pays

  bool operator==(const ConfirmBody&) const = default;
};

// Body of ignoring an entry: the company alone.
struct CompanyBody {
  std::optional<std::string> company_id;

  bool operator==(const CompanyBody&) const = default;
};

inline auto record_table(std::type_identity<DdBody>) {
  using B = DdBody;
  return core::record<B>("DdBody", core::nullable("company_id", &B::company_id),
                         core::required("invoice_ids", &B::invoice_ids),
                         core::optional_field("collection_date", &B::collection_date));
}

inline auto record_table(std::type_identity<BankImportBody>) {
  using B = BankImportBody;
  return core::record<B>("ImportBody", core::nullable("company_id", &B::company_id),
                         core::optional_field("filename", &B::filename), core::required("content", &B::content));
}

inline auto record_table(std::type_identity<ConfirmBody>) {
  using B = ConfirmBody;
  return core::record<B>("ConfirmBody", core::nullable("company_id", &B::company_id),
                         core::required("invoice_id", &B::invoice_id));
}

inline auto record_table(std::type_identity<CompanyBody>) {
  using B = CompanyBody;
  return core::record<B>("CompanyBody", core::nullable("company_id", &B::company_id));
}

}  // namespace kestrune::domain
