// What every provider's one list request is built from: member reading of the stored
// configuration and credentials, the shop address, the cursor in the query and the bearer
// header. The connection test and the synchronisation runs build their requests from the
// provider table (provider.hpp), so both speak to a provider the same way.
//
// URL rules: a base loses every trailing "/" (white space is not trimmed, so a base ending in
// a blank keeps it and stays unusable); a cursor is appended percent-encoded, every byte but
// A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" in upper-case hex, so a "+" or "&" in it
// reaches the provider as part of the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::domain::providers {

struct RequestHeader {
  std::string name;
  std::string value;

  bool operator==(const RequestHeader&) const = default;
};

// One GET: the whole URL and the headers that authenticate it.
struct ListRequest {
  std::string url;
  std::vector<RequestHeader> headers;

  bool operator==(const ListRequest&) const = default;
};

// A stored configuration or credentials text as one JSON value (white space around it
// allowed); an empty object when it is not exactly one JSON value.
nlohmann::json stored_json(std::string_view text);

// The cursor as a query value (see above); not trimmed.
std::string percent_encode_cursor(std::string_view cursor);

// `url`, then `parameter` and the encoded cursor when a cursor is given and not empty.
std::string with_cursor(std::string url, std::string_view parameter, const std::optional<std::string>& cursor);

// The configuration's `base_url` without its trailing "/" (otherwise untrimmed), the address
// of a shop or till. Throws Validation "error.connector.base_url_required" when it is blank or
// not a string.
std::string required_base_url(const nlohmann::json& config);

// "Authorization: Bearer " and the credential `name`. A missing credential is sent as empty
// text: the provider refuses it.
RequestHeader bearer(const nlohmann::json& credentials, std::string_view name);

}  // namespace kestrune::domain::providers
