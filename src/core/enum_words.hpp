// Enumeration words: every closed choice of the interface travels as one fixed lower-case
// word per value, the same word in JSON, in the database and in our own texts.
//
// An enumeration takes part by declaring, beside itself (found by argument-dependent
// lookup), a constexpr array of its words in declared order; its enumerators are declared
// in the same order from 0, so a value's number is its word's position:
//
//   enum class LineType : std::uint8_t { item, text };
//   constexpr std::array<std::string_view, 2> enum_words(std::type_identity<LineType>) {
//     return {"item", "text"};
//   }
//
// The declared order is the order in which refusals list the words.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrune::core {

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  enum_words(std::type_identity<E>{});
};

template <Enumeration E>
inline constexpr auto kEnumWords = enum_words(std::type_identity<E>{});

// The word of a value; the empty text for a value missing from the table.
template <Enumeration E>
constexpr std::string_view word_of(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < kEnumWords<E>.size() ? std::string_view(kEnumWords<E>[i]) : std::string_view();
}

// Exact, case-sensitive match; empty optional for any other text.
template <Enumeration E>
constexpr std::optional<E> parse_word(std::string_view text) {
  for (std::size_t i = 0; i < kEnumWords<E>.size(); ++i) {
    if (kEnumWords<E>[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The words in declared order, each between backquotes: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
template <Enumeration E>
std::string expected_words() {
  constexpr std::size_t n = kEnumWords<E>.size();
  std::string out;
  if (n > 2) out += "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += n == 2 ? " or " : ", ";
    out += '`';
    out += kEnumWords<E>[i];
    out += '`';
  }
  return out;
}

// "unknown variant `Quote`, expected one of `invoice`, `quote`, `order`, `credit_note`".
template <Enumeration E>
std::string unknown_variant_message(std::string_view text) {
  std::string out = "unknown variant `";
  out += text;
  out += "`, expected ";
  out += expected_words<E>();
  return out;
}

}  // namespace kestrune::core
