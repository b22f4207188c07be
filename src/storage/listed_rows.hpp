// Rows that handlers list as they are: the payments of a document and the API keys of a
// company (without their secret hashes).
#pragma once

#include <optional>
#include <string>

#include "domain/records/payment.hpp"

namespace kestrune::storage {

// One payment on a document, as the document view and the GDPR export list them: the
// interface's record, so a listing writes it as it reads it.
using Payment = domain::Payment;

struct ApiKeyInfo {
  std::string id;
  std::string name;
  std::string prefix;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool revoked = false;

  bool operator==(const ApiKeyInfo&) const = default;
};

}  // namespace kestrune::storage
