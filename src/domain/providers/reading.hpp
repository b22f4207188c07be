// How a synchronisation run reads what a shop, till or payment provider sends, and its own
// configuration. Outside data is read leniently: a member is looked up only in a JSON object,
// and a member of the wrong JSON type counts as absent, so an odd answer leaves things out
// instead of failing the run. Nothing here fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain::providers {

// A provider's answer body as one JSON value (white space around it allowed), read with the
// body reader's parser and its nesting limit; none when it is not exactly one JSON value.
std::optional<nlohmann::json> parse_answer(std::string_view text);

// The member, or nullptr when `value` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view name);
// The member when it is a string, untrimmed.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view name);
// text_member, or empty when it is absent. Reads answers, configuration and credentials
// alike.
std::string text_member_or_empty(const nlohmann::json& value, std::string_view name);
// The member when it is a JSON integer that fits a signed 64-bit value; fractions, larger
// numbers and other types are absent.
std::optional<std::int64_t> integer_member(const nlohmann::json& value, std::string_view name);
// Any JSON number as a double.
std::optional<double> number_member(const nlohmann::json& value, std::string_view name);
// A rate sent as a JSON number, as the decimal of the shortest text that reads back as the
// same double (0.21 stays 0.21, not 0.2099...), rounded to 28 places and held within
// ±1,000,000,000 (no rate comes near it, and every band is decided well inside it).
std::optional<core::Decimal> rate_member(const nlohmann::json& value, std::string_view name);
// The member when it is a JSON boolean.
std::optional<bool> flag_member(const nlohmann::json& value, std::string_view name);
// The member when it is a string that reads as a decimal ("21.00", " 5 "); a JSON number is
// not one: shops write their amounts as text, and a double would not be exact.
std::optional<core::Decimal> decimal_member(const nlohmann::json& value, std::string_view name);
// The member when it is a string that is not blank, trimmed and upper-cased ("eur" is "EUR").
std::optional<std::string> currency_member(const nlohmann::json& value, std::string_view name);
// The member when it is an array / an object; else nullptr.
const nlohmann::json* array_member(const nlohmann::json& value, std::string_view name);
const nlohmann::json* object_member(const nlohmann::json& value, std::string_view name);

// What `value` points at, or null, in which every member is absent and which has no elements.
const nlohmann::json& or_null(const nlohmann::json* value);

// `text` when it is not empty.
std::optional<std::string> non_empty(std::optional<std::string> text);

// The first 10 bytes of a text when it has them and they end on a character boundary.
std::optional<std::string> first_ten_characters(const std::optional<std::string>& text);
// The date of a time stamp text's first 10 bytes when it has them, they end on a character
// boundary and they read as "%Y-%m-%d"; none otherwise.
std::optional<std::chrono::year_month_day> prefix_date(const std::optional<std::string>& text);
// prefix_date, else `today` (the server's local date).
std::chrono::year_month_day prefix_date_or(const std::optional<std::string>& text, std::chrono::year_month_day today);

// The item's integer "quantity"; absent or below 1 gives 1. quantity_text writes it.
std::int64_t quantity_of(const nlohmann::json& item);
std::string quantity_text(const nlohmann::json& item);

// The VAT band of a percentage: rounded to a whole number, halves away from zero; 18..25
// standard, 4..14 reduced, 0 zero, anything else standard.
VatTreatment vat_band(const core::Decimal& percent);

// The configuration's "mark_paid": on for the JSON value true or the exact text "true".
bool mark_paid(const nlohmann::json& config);

// A number with exactly two decimals, rounded to the nearest hundredth ("12.50").
std::string two_decimals(double value);

}  // namespace kestrune::domain::providers
