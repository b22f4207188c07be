// Query strings: the text after "?" read into a small record declared as a table (the same
// marks as bodies, core/record.hpp: required() or optional_field()). Names are matched byte
// for byte after decoding; unknown names are skipped, also when repeated. A failure is
// refused with 400 and the plain text "Failed to deserialize query string: <message>":
//   "duplicate field `company_id`", "missing field `register`",
//   "cannot parse integer from empty string", "invalid digit found in string",
//   "number too large to fit in target type", "number too small to fit in target type".
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/rejection.hpp"

namespace kestrune::core {

// Form decoding of a query: split on "&", empty pieces dropped, each piece split at its
// first "=", "+" read as a blank, %XX decoded, the bytes read as UTF-8 with each invalid
// sequence replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// Decimal integer of 64 bits: an optional sign ("+" only when unsigned) and at least one
// ASCII digit, nothing else. Empty optional and the message on failure.
std::optional<std::int64_t> parse_query_i64(std::string_view text, std::string& message);
std::optional<std::uint64_t> parse_query_u64(std::string_view text, std::string& message);

Rejection query_rejection(std::string_view message);

// The company a request works in: `company_id` with Unicode white space trimmed from both
// ends; absent or nothing left gives "default". Not checked against the companies.
std::string resolve_company(const std::optional<std::string>& company_id);

template <class T>
struct QueryForm;

template <>
struct QueryForm<std::string> {
  static std::optional<std::string> read(std::string value, std::string&) { return value; }
};

template <>
struct QueryForm<std::int64_t> {
  static std::optional<std::int64_t> read(const std::string& value, std::string& message) {
    return parse_query_i64(value, message);
  }
};

template <>
struct QueryForm<std::uint64_t> {
  static std::optional<std::uint64_t> read(const std::string& value, std::string& message) {
    return parse_query_u64(value, message);
  }
};

template <class T>
struct QueryForm<std::optional<T>> {
  static std::optional<std::optional<T>> read(std::string value, std::string& message) {
    auto v = QueryForm<T>::read(std::move(value), message);
    if (!v) return std::nullopt;
    return std::optional<T>(std::move(*v));
  }
};

// Reads the query record Q from the raw query text (empty when the URI has no "?").
// Throws Rejection(400, ...).
template <Record Q>
Q read_query(std::string_view raw_query) {
  const auto& table = table_of<Q>();
  constexpr std::size_t n = std::remove_cvref_t<decltype(table)>::size;
  Q q{};
  std::array<bool, n> seen{};
  for (auto& pair : query_pairs(raw_query)) {
    const std::string& name = pair.first;
    std::string& value = pair.second;
    const std::size_t i = find_member(table, name);
    if (i == n) continue;
    if (seen[i]) throw query_rejection("duplicate field `" + name + "`");
    with_member(table, i, [&](const auto& m) {
      using T = typename std::remove_cvref_t<decltype(m)>::value_type;
      std::string message;
      auto v = QueryForm<T>::read(std::move(value), message);
      if (!v) throw query_rejection(message);
      q.*(m.field) = std::move(*v);
    });
    seen[i] = true;
  }
  std::size_t i = 0;
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              if (seen[i++]) return;
              if (m.presence == Presence::Required) {
                throw query_rejection("missing field `" + std::string(m.name) + "`");
              }
              apply_absent(m, q);
            }(),
            ...);
      },
      table.members);
  return q;
}

}  // namespace kestrune::core
