// A JSON member for a text that may be absent.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune::core {

// The text, or null when there is none.
template <class Json = nlohmann::json>
Json json_text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace kestrune::core
