// The closed choices of the records. Each value is written as one lower-case word, the same
// word in JSON, in the database and in our own texts. Enumerators are declared in the words'
// order, so a value's number is its position in `EnumInfo<E>::words`.
//
// Two readings exist: `from_word` is exact (JSON bodies refuse anything else), the
// `parse_<enum>` functions read stored text leniently and never fail: an unknown text gives
// the enumeration's fallback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kestrune::domain {

enum class DocKind : std::uint8_t { invoice, quote, order, credit_note };
enum class InvoiceStatus : std::uint8_t {
  draft,
  sent,
  partially_paid,
  paid,
  overdue,
  cancelled,
  accepted,
  rejected,
  expired,
};
enum class LineType : std::uint8_t { item, text };
enum class VatTreatment : std::uint8_t { standard, reduced, zero, exempt, reverse };
enum class DocLang : std::uint8_t { nl, en, de, fr };
enum class CostMode : std::uint8_t { none, fixed, wik };
enum class ItemKind : std::uint8_t { product, service };
enum class ChargeKind : std::uint8_t { fixed, percentage };
enum class Frequency : std::uint8_t { weekly, monthly, quarterly, yearly };

// Name and words of an enumeration, words in declared order (the order refusals list them in).
template <class E>
struct EnumInfo;

template <>
struct EnumInfo<DocKind> {
  static constexpr std::string_view name = "DocKind";
  static constexpr std::array<std::string_view, 4> words{"invoice", "quote", "order", "credit_note"};
};
template <>
struct EnumInfo<InvoiceStatus> {
  static constexpr std::string_view name = "InvoiceStatus";
  static constexpr std::array<std::string_view, 9> words{"draft",     "sent",     "partially_paid", "paid",   "overdue",
                                                         "cancelled", "accepted", "rejected",       "expired"};
};
template <>
struct EnumInfo<LineType> {
  static constexpr std::string_view name = "LineType";
  static constexpr std::array<std::string_view, 2> words{"item", "text"};
};
template <>
struct EnumInfo<VatTreatment> {
  static constexpr std::string_view name = "VatTreatment";
  static constexpr std::array<std::string_view, 5> words{"standard", "reduced", "zero", "exempt", "reverse"};
};
template <>
struct EnumInfo<DocLang> {
  static constexpr std::string_view name = "DocLang";
  static constexpr std::array<std::string_view, 4> words{"nl", "en", "de", "fr"};
};
template <>
struct EnumInfo<CostMode> {
  static constexpr std::string_view name = "CostMode";
  static constexpr std::array<std::string_view, 3> words{"none", "fixed", "wik"};
};
template <>
struct EnumInfo<ItemKind> {
  static constexpr std::string_view name = "ItemKind";
  static constexpr std::array<std::string_view, 2> words{"product", "service"};
};
template <>
struct EnumInfo<ChargeKind> {
  static constexpr std::string_view name = "ChargeKind";
  static constexpr std::array<std::string_view, 2> words{"fixed", "percentage"};
};
template <>
struct EnumInfo<Frequency> {
  static constexpr std::string_view name = "Frequency";
  static constexpr std::array<std::string_view, 4> words{"weekly", "monthly", "quarterly", "yearly"};
};

// The word of a value.
template <class E>
constexpr std::string_view word(E value) {
  return EnumInfo<E>::words[static_cast<std::size_t>(value)];
}

// The words in declared order, found beside each enumeration by the JSON readers and
// writers (core/enum_words.hpp).
template <class E>
requires requires { EnumInfo<E>::words; }
constexpr auto enum_words(std::type_identity<E>) { return EnumInfo<E>::words; }

// Exact reading: byte for byte, case-sensitive, no trimming. Empty when no word matches.
template <class E>
constexpr std::optional<E> from_word(std::string_view text) {
  const auto& words = EnumInfo<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Lenient readings of stored text. Exact words select their value; any other text gives the
// fallback named after the arrow.
DocKind parse_doc_kind(std::string_view stored);              // -> invoice
InvoiceStatus parse_invoice_status(std::string_view stored);  // -> draft ("Paid" too)
LineType parse_line_type(std::string_view stored);            // -> item
VatTreatment parse_vat_treatment(std::string_view stored);    // -> standard
CostMode parse_cost_mode(std::string_view stored);            // -> none
ItemKind parse_item_kind(std::string_view stored);            // -> service (not the first word)
ChargeKind parse_charge_kind(std::string_view stored);        // -> fixed
Frequency parse_frequency(std::string_view stored);           // -> monthly
// The one lenient reading that forgives: Unicode white space trimmed at both ends and ASCII
// letters lower-cased first, so " EN " is English; anything else is Dutch.
DocLang parse_doc_lang(std::string_view text);

}  // namespace kestrune::domain
