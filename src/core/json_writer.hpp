// Answer text: every JSON answer is written from a JSON value as compact UTF-8 text. Objects
// list their members in ascending byte order of their names; strings escape only the
// quotation mark, the backslash and the characters below U+0020 (\b \t \n \f \r, else
// \u00xx), so "/" and non-ASCII characters are written as they are. Decimals travel as
// strings in plain notation with their own scale (JsonForm<Decimal>, core/record.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::core {

// Never fails: bytes that are not UTF-8 (which no reader lets in) are written as U+FFFD.
std::string json_text(const nlohmann::json& value);

// Appends json_text(value) to `out`.
void append_json_text(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string, quotes included, byte for byte as json_text writes it.
void append_json_string(std::string& out, std::string_view text);

// A member of an object written by hand: `lead` as it is (the comma before the member, if
// any, and its quoted name with the colon), then `text` as a JSON string, or null when absent.
void append_json_member(std::string& out, std::string_view lead, std::string_view text);
void append_json_nullable_member(std::string& out, std::string_view lead, const std::optional<std::string>& text);

}  // namespace kestrune::core
