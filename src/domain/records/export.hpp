// Body of the ZIP export of document PDFs. The body is the only source of the company.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record.hpp"

namespace kestrune::domain {

struct ZipBody {
  std::optional<std::string> company_id;
  // Not empty: exactly these documents, in this order. Empty: every invoice and credit note,
  // within the issue-date bounds below (inclusive, compared as "%Y-%m-%d" text; absent is open).
  std::vector<std::string> ids;
  std::optional<std::string> from;
  std::optional<std::string> to;

  bool operator==(const ZipBody&) const = default;
};

inline auto record_table(std::type_identity<ZipBody>) {
  using B = ZipBody;
  return core::record<B>("ZipBody", core::nullable("company_id", &B::company_id), core::defaulted("ids", &B::ids),
                         core::optional_field("from", &B::from), core::optional_field("to", &B::to));
}

}  // namespace kestrune::domain
