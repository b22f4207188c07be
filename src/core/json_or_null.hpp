// A JSON member for a value that may be absent: the value, or null.
#pragma once

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace kestrune::core {

// The value as JSON (a text, a number, a flag), or null when there is none.
template <class Json = nlohmann::json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The date as "%Y-%m-%d", or null when there is none.
template <class Json = nlohmann::json>
Json json_date_or_null(const std::optional<std::chrono::year_month_day>& date) {
  return date ? Json(format_date(*date)) : Json(nullptr);
}

}  // namespace kestrune::core
