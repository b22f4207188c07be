// Records of the JSON interface are declared as tables, not parsed by hand. A record names
// its members in declared order, each with its JSON name, the field it fills and whether it
// must be present; the member's type picks its value form. The table is found by
// argument-dependent lookup beside the struct:
//
//   inline auto record_table(std::type_identity<PriceTier>) {
//     return core::record<PriceTier>("PriceTier",
//                                    core::required("min_qty", &PriceTier::min_qty),
//                                    core::required("unit_price", &PriceTier::unit_price));
//   }
//
// Marks (the same in both forms of a record):
//   required(name, &R::f)          must be present; null only if the form takes it
//   nullable(name, &R::opt)        optional value, but its array position must be present
//   optional_field(name, &R::opt)  may be null or left out (also at the end of an array)
//   defaulted(name, &R::f[, v])    may be left out and then takes v (or the struct's own
//                                  initial value); null is refused like any wrong type
//   also_named(mark, "second")     the member answers to a second name as well
//
// Value forms by member type:
//   std::string          a JSON string ("a string"); money kept as text stays text
//   bool                 true or false ("a boolean")
//   64-bit integers      a JSON integer ("i64" / "u64")
//   Decimal              a string holding a decimal, plain or scientific; a JSON number is
//                        refused ("a Decimal type representing a fixed-point number")
//   year_month_day       a string holding a date ("a formatted date string")
//   an Enumeration       its word, or {"word":null} (core/enum_words.hpp)
//   std::optional<T>     null or T
//   std::vector<T>       an array of T ("a sequence")
//   a Record             an object, or an array of the members' values in declared order
//   nlohmann::json       any JSON value
// Another type joins by specialising JsonForm<T> with read() and write(); append(), writing
// the same text straight into an answer, is optional.
//
// A record is read as an object (members in any order; unknown names skipped with their
// value; a member given twice refused as soon as its name is read; the first missing
// required member in declared order named) or as an array (element i fills member i; a
// missing element takes its default, is absent when optional, else "invalid length i";
// more elements than members are "trailing characters"). Writing gives an object with
// every member, absent optionals as null.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "core/enum_words.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/time.hpp"

namespace kestrune::core {

// --- tables -------------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Nullable, Optional, Defaulted };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class T>
struct Member {
  using record_type = R;
  using value_type = T;

  std::string_view name;
  T R::*field;
  Presence presence;
  std::optional<T> fallback;  // a default of the table; else the struct's own initial value
  std::string_view alias{};   // a second name, where the interface gives a member one
};

template <class R, class T>
Member<R, T> required(std::string_view name, T R::*field) {
  static_assert(!IsOptional<T>::value, "an optional member is nullable() or optional_field()");
  return {name, field, Presence::Required, std::nullopt};
}

template <class R, class T>
Member<R, std::optional<T>> nullable(std::string_view name, std::optional<T> R::*field) {
  return {name, field, Presence::Nullable, std::nullopt};
}

template <class R, class T>
Member<R, std::optional<T>> optional_field(std::string_view name, std::optional<T> R::*field) {
  return {name, field, Presence::Optional, std::nullopt};
}

template <class R, class T>
Member<R, T> defaulted(std::string_view name, T R::*field) {
  return {name, field, Presence::Defaulted, std::nullopt};
}

template <class R, class T, class V>
Member<R, T> defaulted(std::string_view name, T R::*field, V&& value) {
  return {name, field, Presence::Defaulted, std::optional<T>(T(std::forward<V>(value)))};
}

// The member also answers to `second_name`; both names in one object are a duplicate member.
template <class R, class T>
Member<R, T> also_named(Member<R, T> member, std::string_view second_name) {
  member.alias = second_name;
  return member;
}

template <class R, class... Ms>
struct RecordTable {
  static constexpr std::size_t size = sizeof...(Ms);
  std::string_view name;
  std::tuple<Ms...> members;
};

template <class R, class... Ms>
RecordTable<R, Ms...> record(std::string_view name, Ms... members) {
  static_assert((std::is_same_v<typename Ms::record_type, R> && ...), "every member belongs to the record");
  return {name, std::tuple<Ms...>(std::move(members)...)};
}

template <class R>
concept Record = requires {
  record_table(std::type_identity<R>{});
};

template <Record R>
const auto& table_of() {
  static const auto table = record_table(std::type_identity<R>{});
  return table;
}

// "struct Relation": how refusals name the record.
template <Record R>
std::string record_expected() {
  return "struct " + std::string(table_of<R>().name);
}

// "struct Relation with 18 elements", "struct CompanyBody with 1 element".
template <Record R>
std::string record_array_text() {
  constexpr std::size_t n = std::remove_cvref_t<decltype(table_of<R>())>::size;
  return record_expected<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Index of the member named `key` (byte for byte, by either name), or the table's size.
template <class Table>
std::size_t find_member(const Table& table, std::string_view key) {
  std::size_t found = Table::size;
  std::size_t i = 0;
  const auto named = [&](const auto& m) { return m.name == key || (!m.alias.empty() && m.alias == key); };
  std::apply([&](const auto&... m) { ((found == Table::size && named(m) ? found = i : 0, ++i), ...); }, table.members);
  return found;
}

// Calls f(member) for the member at `index`.
template <class Table, class F>
void with_member(const Table& table, std::size_t index, F&& f) {
  std::size_t i = 0;
  std::apply([&](const auto&... m) { ((i++ == index ? (f(m), 0) : 0), ...); }, table.members);
}

// A member that was not given: its default, or absent.
template <class R, class T>
void apply_absent(const Member<R, T>& m, R& rec) {
  if (m.presence == Presence::Defaulted) {
    if (m.fallback) rec.*(m.field) = *m.fallback;
  } else if constexpr (IsOptional<T>::value) {
    rec.*(m.field) = std::nullopt;
  }
}

// --- value forms ----------------------------------------------------------------------------

template <class T>
struct JsonForm;

// Appends the text of to_json(value) without building the JSON value where the form can.
template <class T>
void append_json(std::string& out, const T& value) {
  if constexpr (requires { JsonForm<T>::append(out, value); }) {
    JsonForm<T>::append(out, value);
  } else {
    append_json_text(out, JsonForm<T>::write(value));
  }
}

namespace form_detail {

// A JSON string where `expected` is wanted.
inline std::string string_token(JsonReader& in, std::string_view expected, const JsonPath* path) {
  const auto c = in.peek();
  if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
  if (*c != '"') in.invalid_type(expected, path);
  in.eat();
  return in.string_after_quote(path);
}

}  // namespace form_detail

template <>
struct JsonForm<std::string> {
  static std::string read(JsonReader& in, const JsonPath* path) {
    return form_detail::string_token(in, "a string", path);
  }
  static nlohmann::json write(const std::string& v) { return v; }
  static void append(std::string& out, const std::string& v) { append_json_string(out, v); }
};

template <>
struct JsonForm<bool> {
  static bool read(JsonReader& in, const JsonPath* path) {
    const auto c = in.peek();
    if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c == 't') {
      in.eat();
      in.literal_rest("rue", path);
      return true;
    }
    if (*c == 'f') {
      in.eat();
      in.literal_rest("alse", path);
      return false;
    }
    in.invalid_type("a boolean", path);
  }
  static nlohmann::json write(bool v) { return v; }
  static void append(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && sizeof(T) == 8) struct JsonForm<T> {
  static std::string expected() { return std::signed_integral<T> ? "i64" : "u64"; }

  static T read(JsonReader& in, const JsonPath* path) {
    const auto c = in.peek();
    if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c != '-' && (*c < '0' || *c > '9')) in.invalid_type(expected(), path);
    const JsonNumber n = in.number(path);
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n.u);
        break;
      case JsonNumber::Kind::Signed:
        if constexpr (std::signed_integral<T>) return static_cast<T>(n.i);
        break;
      case JsonNumber::Kind::Float:
        in.data_after("invalid type: " + describe_number(n) + ", expected " + expected(), path);
    }
    in.data_after("invalid value: " + describe_number(n) + ", expected " + expected(), path);
  }
  static nlohmann::json write(T v) { return v; }
  static void append(std::string& out, T v) { out += std::to_string(v); }
};

template <>
struct JsonForm<Decimal> {
  static constexpr std::string_view kExpected = "a Decimal type representing a fixed-point number";

  static Decimal read(JsonReader& in, const JsonPath* path) {
    const std::string text = form_detail::string_token(in, kExpected, path);
    auto value = Decimal::parse(text);
    if (!value) {
      in.data_after("invalid value: string " + quoted_text(text) + ", expected " + std::string(kExpected), path);
    }
    return *value;
  }
  // Plain notation with the value's own scale: "10.50", "7", "-3.2".
  static nlohmann::json write(const Decimal& v) { return v.to_string(); }
  // Digits, a point and a sign: nothing to escape.
  static void append(std::string& out, const Decimal& v) {
    out += '"';
    out += v.to_string();
    out += '"';
  }
};

template <>
struct JsonForm<std::chrono::year_month_day> {
  static std::chrono::year_month_day read(JsonReader& in, const JsonPath* path) {
    const std::string text = form_detail::string_token(in, "a formatted date string", path);
    const DateRead date = read_date(text);
    if (!date.date) in.data_after(std::string(date.error), path);
    return *date.date;
  }
  static nlohmann::json write(const std::chrono::year_month_day& v) { return format_date(v); }
  static void append(std::string& out, const std::chrono::year_month_day& v) {
    append_json_string(out, format_date(v));
  }
};

template <>
struct JsonForm<nlohmann::json> {
  static nlohmann::json read(JsonReader& in, const JsonPath* path) { return in.any_value(path); }
  static nlohmann::json write(const nlohmann::json& v) { return v; }
  static void append(std::string& out, const nlohmann::json& v) { append_json_text(out, v); }
};

template <class T>
struct JsonForm<std::optional<T>> {
  static std::optional<T> read(JsonReader& in, const JsonPath* path) {
    if (in.peek() == 'n') {
      in.eat();
      in.literal_rest("ull", path);
      return std::nullopt;
    }
    return JsonForm<T>::read(in, path);
  }
  // Inlined into an optimised build, GCC 12 can lose track of the engaged flag of a record's
  // std::optional<std::string> and report the string it guards as maybe uninitialized (GCC bug
  // 80635), failing Release builds under -Werror; the string is read only when engaged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  static nlohmann::json write(const std::optional<T>& v) { return v ? JsonForm<T>::write(*v) : nlohmann::json(); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  static void append(std::string& out, const std::optional<T>& v) {
    if (v) {
      append_json(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct JsonForm<std::vector<T>> {
  static std::vector<T> read(JsonReader& in, const JsonPath* path) {
    const auto c = in.peek();
    if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c != '[') in.invalid_type("a sequence", path);
    in.open(path);
    std::vector<T> out;
    bool first = true;
    for (std::size_t i = 0; in.next_element(first, path); ++i) {
      const JsonPath at = JsonPath::element(path, i);
      out.push_back(JsonForm<T>::read(in, &at));
    }
    in.close();
    in.end_array(path);
    return out;
  }
  static nlohmann::json write(const std::vector<T>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(JsonForm<T>::write(e));
    return out;
  }
  static void append(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      append_json(out, v[i]);
    }
    out += ']';
  }
};

template <Enumeration E>
struct JsonForm<E> {
  // A string holding a word, or an object whose single member is named after the word and
  // holds null. Null, numbers, booleans and arrays are syntax faults ("expected value").
  static E read(JsonReader& in, const JsonPath* path) {
    const auto c = in.peek();
    if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c == '"') {
      in.eat();
      return word(in, in.string_after_quote(path), path);
    }
    if (*c != '{') in.syntax_at_peek(JsonSyntax::ExpectedSomeValue, path);
    in.open(path);
    const auto k = in.peek();
    if (!k) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*k != '"') in.invalid_type("variant identifier", path);
    in.eat();
    const E value = word(in, in.string_after_quote(path), path);
    in.colon(path);
    const auto v = in.peek();
    if (!v) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*v != 'n') in.invalid_type("unit", path);
    in.eat();
    in.literal_rest("ull", path);
    in.close();
    const auto end = in.peek();
    if (!end) in.syntax_after(JsonSyntax::EofWhileParsingObject, path);
    if (*end != '}') in.syntax_after(JsonSyntax::ExpectedSomeValue, path);
    in.eat();
    return value;
  }
  static nlohmann::json write(E v) { return std::string(word_of(v)); }
  static void append(std::string& out, E v) { append_json_string(out, word_of(v)); }

 private:
  static E word(JsonReader& in, const std::string& text, const JsonPath* path) {
    const auto value = parse_word<E>(text);
    if (!value) in.data_after(unknown_variant_message<E>(text), path);
    return *value;
  }
};

template <Record R>
struct JsonForm<R> {
  static R read(JsonReader& in, const JsonPath* path) {
    const auto c = in.peek();
    if (!c) in.syntax_at_peek(JsonSyntax::EofWhileParsingValue, path);
    if (*c == '{') {
      in.open(path);
      R rec = read_object(in, path);
      in.close();
      in.end_object(path);
      return rec;
    }
    if (*c == '[') {
      in.open(path);
      R rec = read_array(in, path);
      in.close();
      in.end_array(path);
      return rec;
    }
    in.invalid_type(record_expected<R>(), path);
  }

  static nlohmann::json write(const R& rec) {
    nlohmann::json out = nlohmann::json::object();
    std::apply([&](const auto&... m) { ((out[std::string(m.name)] = write_member(m, rec)), ...); },
               table_of<R>().members);
    return out;
  }

  // The text of write(rec): members in ascending byte order of their names.
  static void append(std::string& out, const R& rec) {
    static const Writers writers = member_writers(std::make_index_sequence<member_count>{});
    for (std::size_t i = 0; i < writers.count; ++i) {
      out += writers.lead[i];
      writers.value[i](out, rec);
    }
    out += writers.count == 0 ? "{}" : "}";
  }

 private:
  static constexpr std::size_t member_count = std::remove_cvref_t<decltype(table_of<R>())>::size;
  using ValueWriter = void (*)(std::string&, const R&);

  // What a row writes, member by member: the text before each value, written once per record
  // type rather than once per row ("{" or "," and the escaped name with its colon), and the
  // writer of the value.
  struct Writers {
    std::array<std::string, member_count> lead;
    std::array<ValueWriter, member_count> value{};
    std::size_t count = 0;
  };

  template <std::size_t I>
  static void append_value(std::string& out, const R& rec) {
    static const auto field = std::get<I>(table_of<R>().members).field;
    append_json(out, rec.*field);
  }

  // One writer per distinct name in byte order; of two members with one name the later one
  // is written, as write() keeps it.
  template <std::size_t... I>
  static Writers member_writers(std::index_sequence<I...>) {
    const auto& members = table_of<R>().members;
    std::array<std::pair<std::string_view, ValueWriter>, member_count> named{
        std::pair<std::string_view, ValueWriter>(std::get<I>(members).name, &append_value<I>)...};
    Writers w;
    for (std::size_t i = 0; i < member_count; ++i) {
      bool overwritten = false;
      for (std::size_t j = i + 1; j < member_count; ++j) overwritten = overwritten || named[j].first == named[i].first;
      if (!overwritten) named[w.count++] = named[i];
    }
    std::stable_sort(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(w.count),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < w.count; ++i) {
      w.lead[i] = i == 0 ? "{" : ",";
      append_json_string(w.lead[i], named[i].first);
      w.lead[i] += ':';
      w.value[i] = named[i].second;
    }
    return w;
  }

  template <class T>
  static nlohmann::json write_member(const Member<R, T>& m, const R& rec) {
    return JsonForm<T>::write(rec.*(m.field));
  }

  template <class T>
  static void read_member(const Member<R, T>& m, JsonReader& in, const JsonPath* at, R& rec) {
    rec.*(m.field) = JsonForm<T>::read(in, at);
  }

  static R read_object(JsonReader& in, const JsonPath* path) {
    const auto& table = table_of<R>();
    constexpr std::size_t n = std::remove_cvref_t<decltype(table)>::size;
    R rec{};
    std::array<bool, n> seen{};
    bool first = true;
    std::string key;
    while (in.next_member(first, key, path)) {
      const JsonPath at = JsonPath::member(path, key);
      const std::size_t i = find_member(table, key);
      if (i == n) {
        in.colon(&at);
        in.skip_value(&at);
        continue;
      }
      if (seen[i]) in.container_fault('}', "duplicate field `" + key + "`", path);
      in.colon(&at);
      with_member(table, i, [&](const auto& m) { read_member(m, in, &at, rec); });
      seen[i] = true;
    }
    std::size_t i = 0;
    std::apply([&](const auto&... m) { ((seen[i++] ? void() : absent_in_object(m, in, path, rec)), ...); },
               table.members);
    return rec;
  }

  template <class T>
  static void absent_in_object(const Member<R, T>& m, JsonReader& in, const JsonPath* path, R& rec) {
    if (m.presence == Presence::Required) {
      in.container_fault('}', "missing field `" + std::string(m.name) + "`", path);
    }
    apply_absent(m, rec);
  }

  static R read_array(JsonReader& in, const JsonPath* path) {
    R rec{};
    bool first = true;
    bool ended = false;
    std::size_t i = 0;
    std::apply([&](const auto&... m) { (read_element(m, i++, first, ended, in, path, rec), ...); },
               table_of<R>().members);
    return rec;
  }

  template <class T>
  static void read_element(const Member<R, T>& m, std::size_t i, bool& first, bool& ended, JsonReader& in,
                           const JsonPath* path, R& rec) {
    if (!ended && in.next_element(first, path)) {
      const JsonPath at = JsonPath::element(path, i);
      read_member(m, in, &at, rec);
      return;
    }
    ended = true;
    if (m.presence == Presence::Required || m.presence == Presence::Nullable) {
      in.container_fault(']', "invalid length " + std::to_string(i) + ", expected " + record_array_text<R>(), path);
    }
    apply_absent(m, rec);
  }
};

// --- entry points ---------------------------------------------------------------------------

// Reads one value of type T from the start of `text`; what follows it is not examined.
// Throws JsonFault.
template <class T>
T read_json(std::string_view text) {
  JsonReader in(text);
  return JsonForm<T>::read(in, nullptr);
}

// The JSON value of a record (or any value with a form): every member present, absent
// optionals as null. Objects keep their members in ascending byte order of their names.
template <class T>
nlohmann::json to_json(const T& value) {
  return JsonForm<T>::write(value);
}

// json_text(to_json(value)), written without the intermediate JSON value.
template <class T>
std::string json_text_of(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace kestrune::core
