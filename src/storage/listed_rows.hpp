// Rows that handlers list as they are: the payments of a document and the API keys of a
// company (without their secret hashes).
#pragma once

#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

namespace kestrune::storage {

// One payment on a document, as the document view and the GDPR export list them.
struct Payment {
  std::string id;
  std::string amount;   // decimal text as stored
  std::string paid_on;  // "%Y-%m-%d" as stored
  std::string method;   // "manual", "external", "bank", "mollie", "stripe"
  std::optional<std::string> reference;

  bool operator==(const Payment&) const = default;
};

struct ApiKeyInfo {
  std::string id;
  std::string name;
  std::string prefix;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool revoked = false;

  bool operator==(const ApiKeyInfo&) const = default;
};

Payment payment_from_row(const SQLite::Statement& row);
ApiKeyInfo api_key_info_from_row(const SQLite::Statement& row);

}  // namespace kestrune::storage
