#include "domain/providers/reading.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/ascii.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/decimal_field.hpp"

namespace kestrune::domain::providers {

std::optional<nlohmann::json> parse_answer(std::string_view text) {
  try {
    core::JsonReader in(text);
    nlohmann::json value = in.any_value(nullptr);
    if (in.peek()) return std::nullopt;
    return value;
  } catch (const core::JsonFault&) {
    return std::nullopt;
  }
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(std::string(name));
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string member_text(const nlohmann::json& value, std::string_view name) {
  return text_member(value, name).value_or("");
}

std::optional<std::int64_t> integer_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> number_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<bool> flag_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<core::Decimal> decimal_member(const nlohmann::json& value, std::string_view name) {
  const auto text = text_member(value, name);
  if (!text) return std::nullopt;
  return read_decimal_text(*text);
}

std::optional<std::string> currency_member(const nlohmann::json& value, std::string_view name) {
  const auto text = text_member(value, name);
  if (!text) return std::nullopt;
  const std::string_view code = core::trim_white_space(*text);
  if (code.empty()) return std::nullopt;
  return core::ascii_upper(code);
}

const nlohmann::json* array_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  return m != nullptr && m->is_array() ? m : nullptr;
}

const nlohmann::json* object_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  return m != nullptr && m->is_object() ? m : nullptr;
}

const nlohmann::json& or_null(const nlohmann::json* value) {
  static const nlohmann::json kNull;
  return value != nullptr ? *value : kNull;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> first_ten_characters(const std::optional<std::string>& text) {
  if (!text || text->size() < 10) return std::nullopt;
  // A UTF-8 continuation byte right after the tenth byte means a character was cut.
  if (text->size() > 10 && (static_cast<unsigned char>((*text)[10]) & 0xC0) == 0x80) return std::nullopt;
  return text->substr(0, 10);
}

std::optional<std::chrono::year_month_day> prefix_date(const std::optional<std::string>& text) {
  const auto prefix = first_ten_characters(text);
  if (!prefix) return std::nullopt;
  return core::parse_date(*prefix);
}

std::chrono::year_month_day date_prefix(const std::optional<std::string>& text, std::chrono::year_month_day today) {
  return prefix_date(text).value_or(today);
}

std::int64_t quantity_of(const nlohmann::json& item) {
  const auto quantity = integer_member(item, "quantity");
  return quantity && *quantity >= 1 ? *quantity : 1;
}

std::string quantity_text(const nlohmann::json& item) { return std::to_string(quantity_of(item)); }

VatTreatment vat_band(double percent) {
  std::int64_t whole = 0;
  if (!std::isnan(percent)) {
    const double rounded = std::round(percent);  // halves away from zero
    if (rounded >= 9.2233720368547758e18) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (rounded <= -9.2233720368547758e18) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = static_cast<std::int64_t>(rounded);
    }
  }
  if (whole >= 18 && whole <= 25) return VatTreatment::standard;
  if (whole >= 4 && whole <= 14) return VatTreatment::reduced;
  if (whole == 0) return VatTreatment::zero;
  return VatTreatment::standard;
}

bool mark_paid(const nlohmann::json& config) {
  const auto* m = member(config, "mark_paid");
  if (m == nullptr) return false;
  return (m->is_boolean() && m->get<bool>()) || (m->is_string() && m->get<std::string>() == "true");
}

std::string two_decimals(double value) {
  if (!std::isfinite(value)) return "0.00";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace kestrune::domain::providers
