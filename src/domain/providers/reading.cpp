/*
 * Turns loosely typed JSON into optional values, and those into dates, quantities and VAT bands.
 * The typed readers go through member, which answers nullptr for a value that is no object, so
 * calls chain down a document without checks in between: object_member gives a pointer, or_null
 * makes it a value again, and the next reader finds its member absent there. An empty optional is
 * passed along until a last step such as prefix_date_or or quantity_of puts a default in its
 * place. The pointers returned point into the caller's document and must not outlive it.
 */
#include "domain/providers/reading.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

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
    // Whatever is left after the first value makes the whole text unreadable, so "{} {}" gives
    // none and not its first object.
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

std::string text_member_or_empty(const nlohmann::json& value, std::string_view name) {
  return text_member(value, name).value_or("");
}

std::optional<std::int64_t> integer_member(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return std::nullopt;
  // The library counts an unsigned number as an integer too, so this test has to come first:
  // 9223372036854775808 would otherwise be converted to a negative number by the signed read
  // below. Here it counts as absent.
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // A number written with a fraction or exponent is stored as a double, so even 5.0 is absent
  // here.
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

std::optional<core::Decimal> rate_member(const nlohmann::json& value, std::string_view name) {
  const auto number = number_member(value, name);
  if (!number) return std::nullopt;
  constexpr double kHeld = 1e9;
  // Held before it is written out, so 1e300 becomes 1000000000 and not 301 digits that the decimal
  // would have to take in.
  const double held = std::fmax(-kHeld, std::fmin(kHeld, *number));
  // Fixed notation, so that a tiny rate reads as digits past the 28th place, rounded away.
  char text[400];  // the longest: a subnormal's 300-odd places
  const auto [end, failed] = std::to_chars(text, text + sizeof text, held, std::chars_format::fixed);
  // A rate that is present but cannot be converted counts as zero; an empty result is kept for a
  // member that is absent or no number.
  if (failed != std::errc()) return core::Decimal();
  return core::Decimal::parse_plain(std::string_view(text, static_cast<std::size_t>(end - text)))
      .value_or(core::Decimal());
}

std::optional<core::Decimal> decimal_member(const nlohmann::json& value, std::string_view name) {
  const auto text = text_member(value, name);
  if (!text) return std::nullopt;
  return read_decimal_text(*text);
}

std::optional<std::string> currency_member(const nlohmann::json& value, std::string_view name) {
  const auto text = text_member(value, name);
  if (!text) return std::nullopt;
  // A view into `text`, which must stay alive until the upper-cased copy is made.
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
  // Static, because the result is a reference: a local null would be gone when the caller reads it
  // or loops over it.
  static const nlohmann::json kNull;
  return value != nullptr ? *value : kNull;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  // Only zero length counts as empty; a text of blanks passes through unchanged.
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> first_ten_characters(const std::optional<std::string>& text) {
  if (!text || text->size() < 10) return std::nullopt;
  // A UTF-8 continuation byte right after the tenth byte means a character was cut.
  if (text->size() > 10 && (static_cast<unsigned char>((*text)[10]) & 0xC0) == 0x80) return std::nullopt;
  return text->substr(0, 10);
}

// The time and offset behind the date are not looked at, so no conversion between time zones takes
// place: "2024-05-01T23:30:00-05:00" is 2024-05-01.
std::optional<std::chrono::year_month_day> prefix_date(const std::optional<std::string>& text) {
  const auto prefix = first_ten_characters(text);
  if (!prefix) return std::nullopt;
  return core::parse_date(*prefix);
}

std::chrono::year_month_day prefix_date_or(const std::optional<std::string>& text, std::chrono::year_month_day today) {
  return prefix_date(text).value_or(today);
}

std::int64_t quantity_of(const nlohmann::json& item) {
  const auto quantity = integer_member(item, "quantity");
  // A quantity of 0, -3, 2.5 or the text "2" all end as 1, so callers can multiply or divide by
  // the result without meeting zero.
  return quantity && *quantity >= 1 ? *quantity : 1;
}

std::string quantity_text(const nlohmann::json& item) { return std::to_string(quantity_of(item)); }

VatTreatment vat_band(const core::Decimal& percent) {
  // With halves rounded away from zero, each band runs from one half up to, not including, the
  // next: 18 to 25 is [17.5, 25.5), 0 is (-0.5, 0.5).
  static const core::Decimal kHalf = core::Decimal::from_parts(5, 1);
  // The second argument is the number of decimals: 175 with 1 is 17.5.
  static const core::Decimal kStandardFrom = core::Decimal::from_parts(175, 1);
  static const core::Decimal kStandardTo = core::Decimal::from_parts(255, 1);
  static const core::Decimal kReducedFrom = core::Decimal::from_parts(35, 1);
  static const core::Decimal kReducedTo = core::Decimal::from_parts(145, 1);
  // The percentage is compared unrounded against half-open bounds, which makes a separate rounding
  // step needless: 17.5 is standard, 14.49 reduced, 0.4 zero. The bands do not overlap, so the
  // order of the tests does not matter.
  if (percent >= kStandardFrom && percent < kStandardTo) return VatTreatment::standard;
  if (percent >= kReducedFrom && percent < kReducedTo) return VatTreatment::reduced;
  if (percent > -kHalf && percent < kHalf) return VatTreatment::zero;
  // Reached by what lies between or outside the bands, such as 3, 16, 30 or a negative rate of
  // -0.5 and below.
  return VatTreatment::standard;
}

bool mark_paid(const nlohmann::json& config) {
  const auto* m = member(config, "mark_paid");
  if (m == nullptr) return false;
  // The text is compared exactly, so "True", "1" and the number 1 leave it off.
  return (m->is_boolean() && m->get<bool>()) || (m->is_string() && m->get<std::string>() == "true");
}

std::string two_decimals(double value) {
  // Infinity and NaN would print as words, which do not read as an amount.
  if (!std::isfinite(value)) return "0.00";
  char buffer[64];
  // Rounds the stored binary value, not the digits as typed: 1.005 is held slightly below itself
  // and gives "1.00".
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace kestrune::domain::providers
