/*
 * Decides whether a content type announces JSON and builds the refusals that read_body throws.
 * is_json_media_type first checks the form of the whole value, from its characters to its
 * parameters, and only then compares the names, so a malformed parameter refuses even
 * application/json. The three builders only return a Rejection; throwing it is left to read_body.
 */
#include "core/body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/ascii.hpp"

namespace kestrune::core {

namespace {

// Takes unsigned char because std::isalnum is undefined for negative values other than EOF, which
// a plain char may hold.
bool is_token(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// Parameters after the subtype: "; name=value" pairs, values as tokens or quoted strings.
bool valid_parameters(std::string_view s) {
  // Each round of the loop skips one space or consumes one whole pair with its ";". For
  // "charset=utf-8" the name ends at index 7, and the value runs to the end. Empty text, as after
  // a trailing ";", is accepted.
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t name_at = i;
    while (i < s.size() && is_token(static_cast<unsigned char>(s[i]))) ++i;
    // Refuses a missing name, a name without "=", and a space between the two.
    if (i == s.size() || s[i] != '=' || i == name_at) return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      const std::size_t value_at = i;
      while (i < s.size() && s[i] != '"') {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return false;
        ++i;
      }
      if (i == s.size() || i == value_at) return false;
      ++i;
      while (i < s.size() && s[i] == ' ') ++i;
      // After the closing quote, spaces may follow, but then only ";" or the end.
      if (i < s.size()) {
        if (s[i] != ';') return false;
        ++i;
      }
    } else {
      const std::size_t value_at = i;
      while (i < s.size() && is_token(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size()) {
        // An unquoted value must run right up to its ";", so "a=b ;c=d" is refused for the space.
        if (s[i] != ';' || i == value_at) return false;
        ++i;
      }
    }
  }
  return true;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  for (char ch : content_type) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  }
  const auto slash = content_type.find('/');
  // An empty content type, which stands for a missing header, ends here.
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view type = content_type.substr(0, slash);
  if (!std::all_of(type.begin(), type.end(), [](char c) { return is_token(static_cast<unsigned char>(c)); })) {
    return false;
  }
  std::string_view rest = content_type.substr(slash + 1);
  const auto semicolon = rest.find(';');
  // Without a semicolon the count is npos, and substr takes everything to the end. Spaces are not
  // trimmed, so "application/json ; a=b" fails the token check on "json ".
  const std::string_view subtype = rest.substr(0, semicolon);
  if (subtype.empty() ||
      !std::all_of(subtype.begin(), subtype.end(), [](char c) { return is_token(static_cast<unsigned char>(c)); })) {
    return false;
  }
  if (semicolon != std::string_view::npos && !valid_parameters(rest.substr(semicolon + 1))) return false;
  if (!ascii_iequals(type, "application")) return false;
  if (ascii_iequals(subtype, "json")) return true;
  // A structured suffix: "vnd.api+json", "problem+json"; a bare "+json" has no subtype.
  const auto plus = subtype.rfind('+');
  // The last plus counts: in "vnd.api+json" it is at index 7, leaving "json".
  return plus != std::string_view::npos && plus > 0 && ascii_iequals(subtype.substr(plus + 1), "json");
}

Rejection unsupported_media_type() { return Rejection(415, "Expected request with `Content-Type: application/json`"); }

Rejection body_too_large() { return Rejection(413, "Failed to buffer the request body: length limit exceeded"); }

Rejection body_rejection(const JsonFault& fault) {
  // The fault's detail becomes part of the text the client receives.
  if (fault.is_syntax()) return Rejection(400, "Failed to parse the request body as JSON: " + fault.detail());
  return Rejection(422, "Failed to deserialize the JSON body into the target type: " + fault.detail());
}

}  // namespace kestrune::core
