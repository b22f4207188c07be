/*
 * Turns raw query text into decoded name and value pairs, and single values into integers.
 * Splitting comes before decoding, so an escaped "&" or "=" stays inside its piece. The integer
 * parsers report failure through an empty optional and a message, which query_rejection() can wrap
 * into the 400 reply; it returns the rejection and leaves throwing to its caller. Nothing is kept
 * between calls.
 */
#include "core/query.hpp"

#include "core/text.hpp"

namespace kestrune::core {

namespace {

std::string form_decode(std::string_view s) { return utf8_lossy(percent_decode(s, PlusSign::blank)); }

// Digits left to right; the first fault met decides the message, as an overflow may come
// before a bad character further on.
template <class T>
std::optional<T> parse_integer(std::string_view text, std::string& message) {
  if (text.empty()) {
    message = "cannot parse integer from empty string";
    return std::nullopt;
  }
  bool negative = false;
  std::string_view digits = text;
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) {
    message = "invalid digit found in string";
    return std::nullopt;
  }
  // For an unsigned type a leading "-" stays among the digits, so the loop refuses "-1" as an
  // invalid digit.
  if (text[0] == '+') {
    digits.remove_prefix(1);
  } else if (text[0] == '-' && std::numeric_limits<T>::is_signed) {
    negative = true;
    digits.remove_prefix(1);
  }
  T value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      message = "invalid digit found in string";
      return std::nullopt;
    }
    const int d = c - '0';
    if (negative) {
      // Negative values are built downwards, because the magnitude of the minimum does not fit as
      // a positive. The bound is tested before multiplying, so nothing overflows: for 64 bits,
      // -922337203685477580 followed by 8 passes and by 9 is refused.
      if (value < (std::numeric_limits<T>::min() + d) / 10) {
        message = "number too small to fit in target type";
        return std::nullopt;
      }
      value = static_cast<T>(value * 10 - d);
    } else {
      if (value > (std::numeric_limits<T>::max() - d) / 10) {
        message = "number too large to fit in target type";
        return std::nullopt;
      }
      value = static_cast<T>(value * 10 + d);
    }
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Only the first "=" splits: "a&&b=1=2" gives "a" with an empty value and "b" with "1=2".
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::optional<std::int64_t> parse_query_i64(std::string_view text, std::string& message) {
  return parse_integer<std::int64_t>(text, message);
}

std::optional<std::uint64_t> parse_query_u64(std::string_view text, std::string& message) {
  return parse_integer<std::uint64_t>(text, message);
}

Rejection query_rejection(std::string_view message) {
  return Rejection(400, "Failed to deserialize query string: " + std::string(message));
}

std::string resolve_company(const std::optional<std::string>& company_id) {
  if (!company_id) return "default";
  const std::string_view trimmed = trim_white_space(*company_id);
  return trimmed.empty() ? "default" : std::string(trimmed);
}

}  // namespace kestrune::core
