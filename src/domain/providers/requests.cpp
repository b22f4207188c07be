/*
 * Builds the parts of a provider's GET from its stored settings. Unreadable settings become an
 * empty object, so a missing credential turns into empty text, while a missing shop address
 * throws.
 */
#include "domain/providers/requests.hpp"

#include "core/api_error.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "domain/providers/reading.hpp"

namespace kestrune::domain::providers {

nlohmann::json stored_json(std::string_view text) { return parse_answer(text).value_or(nlohmann::json::object()); }

std::string percent_encode_cursor(std::string_view cursor) { return core::percent_encode(cursor, "-._~"); }

// `parameter` is appended as it stands and brings its own separator and name, as in
// "&updated_at_min="; only the cursor is encoded, "a+b" becoming "a%2Bb".
std::string with_cursor(std::string url, std::string_view parameter, const std::optional<std::string>& cursor) {
  if (cursor && !cursor->empty()) {
    url += parameter;
    url += percent_encode_cursor(*cursor);
  }
  return url;
}

std::string required_base_url(const nlohmann::json& config) {
  const std::string base = text_member_or_empty(config, "base_url");
  if (core::trim_white_space(base).empty()) throw core::ApiError::validation("error.connector.base_url_required");
  return std::string(core::strip_trailing_slashes(base));
}

RequestHeader bearer(const nlohmann::json& credentials, std::string_view name) {
  return {"Authorization", "Bearer " + text_member_or_empty(credentials, name)};
}

}  // namespace kestrune::domain::providers
