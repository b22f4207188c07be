// Test-only records shaped like the interface's own, exercising every mark and value form
// of the record tables: defaults, optional and nullable members, nested records, lists,
// words, integers, flags, dates, free JSON values and the array form.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "core/record.hpp"

namespace sample {

namespace core = kestrune::core;

// The enumerators have to count from zero in the same order as the words below, because words are
// matched by index. A new kind needs its word at the same position.
enum class DocKind { invoice, quote, order, credit_note };
// The empty tag argument selects the overload for one enum. As its template argument belongs to
// this namespace, argument-dependent lookup can find the function from core, so it has to stay
// beside the enum.
constexpr std::array<std::string_view, 4> enum_words(std::type_identity<DocKind>) {
  return {"invoice", "quote", "order", "credit_note"};
}

enum class Status { draft, sent, paid };
constexpr std::array<std::string_view, 3> enum_words(std::type_identity<Status>) { return {"draft", "sent", "paid"}; }

// Two words, the case in which an error message joins them with "or" instead of listing them.
enum class LineType { item, text };
constexpr std::array<std::string_view, 2> enum_words(std::type_identity<LineType>) { return {"item", "text"}; }

enum class VatTreatment { standard, reduced, zero, exempt, reverse };
constexpr std::array<std::string_view, 5> enum_words(std::type_identity<VatTreatment>) {
  return {"standard", "reduced", "zero", "exempt", "reverse"};
}

// A single word, for the error message that names just one expected value.
enum class Only { single };
constexpr std::array<std::string_view, 1> enum_words(std::type_identity<Only>) { return {"single"}; }

// Tests fill this by position, so a member added or moved in the middle shifts the values in their
// braces. Quantities, prices and percentages are strings, which keeps 1.50 or 1e2 exactly as
// given.
struct InvoiceLine {
  std::int64_t line_nr = 0;
  LineType line_type = LineType::item;
  std::string description;
  std::string quantity;
  std::optional<std::string> unit;
  std::string unit_price;
  VatTreatment vat = VatTreatment::standard;
  std::optional<std::string> discount_pct;
  std::optional<std::string> catalog_item_id;
  // Needed by the comparison of whole invoices, since comparing two vectors compares their
  // elements.
  bool operator==(const InvoiceLine&) const = default;
};
// Ties each JSON name to a member through a member pointer, with a mark for how absence is
// treated. The stored-list test leaves out line_type and unit and still reads, while an empty
// object is refused with line_nr, the first required entry, as the missing field.
inline auto record_table(std::type_identity<InvoiceLine>) {
  using L = InvoiceLine;
  return core::record<L>("InvoiceLine", core::required("line_nr", &L::line_nr),
                         core::defaulted("line_type", &L::line_type), core::required("description", &L::description),
                         core::required("quantity", &L::quantity), core::optional_field("unit", &L::unit),
                         core::required("unit_price", &L::unit_price), core::required("vat", &L::vat),
                         core::optional_field("discount_pct", &L::discount_pct),
                         core::optional_field("catalog_item_id", &L::catalog_item_id));
}

struct Invoice {
  std::string company_id;
  std::string id;
  DocKind kind = DocKind::invoice;
  std::optional<std::string> number;
  std::optional<std::string> source_id;
  std::string relation_id;
  // Value initialisation leaves year, month and day at zero, which is not a valid date. The tests
  // that write an invoice set a real one first.
  std::chrono::year_month_day issue_date{};
  std::optional<std::chrono::year_month_day> due_date;
  // Empty in a record built in code. EUR is a default of the table below and applies to reading.
  std::string currency;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> discount_pct;
  std::optional<std::string> oss_country;
  // Draft is the first enumerator as well as the initial value, and is written out even when
  // nobody sets it.
  Status status = Status::draft;
  bool prices_include_vat = false;
  std::vector<InvoiceLine> lines;
  // Covers every member and the lines, so a member added later takes part in the round-trip test
  // without further work.
  bool operator==(const Invoice&) const = default;
};
inline auto record_table(std::type_identity<Invoice>) {
  using I = Invoice;
  // The order here does not decide the order of the output, which is sorted by key. Currency is
  // the one entry with a default of its own: EUR stands in for a missing key, while an empty
  // string that is present is kept.
  return core::record<I>(
      "Invoice", core::defaulted("company_id", &I::company_id), core::defaulted("id", &I::id),
      core::defaulted("kind", &I::kind), core::optional_field("number", &I::number),
      core::optional_field("source_id", &I::source_id), core::required("relation_id", &I::relation_id),
      core::required("issue_date", &I::issue_date), core::optional_field("due_date", &I::due_date),
      core::defaulted("currency", &I::currency, "EUR"), core::optional_field("reference", &I::reference),
      core::optional_field("notes", &I::notes), core::optional_field("discount_pct", &I::discount_pct),
      core::optional_field("oss_country", &I::oss_country), core::defaulted("status", &I::status),
      core::defaulted("prices_include_vat", &I::prices_include_vat), core::required("lines", &I::lines));
}

// Two required strings and nothing else, the plainest form of a record.
struct LoginBody {
  std::string username;
  std::string password;
};
inline auto record_table(std::type_identity<LoginBody>) {
  return core::record<LoginBody>("LoginBody", core::required("username", &LoginBody::username),
                                 core::required("password", &LoginBody::password));
}

struct UpdateBody {
  std::optional<std::string> email;
  // An optional flag has three states, so false can be told from a value that was not given.
  std::optional<bool> is_admin;
  std::optional<bool> active;
};
// No entry is required, so an object without any of these keys can be read and leaves all three
// members unset.
inline auto record_table(std::type_identity<UpdateBody>) {
  return core::record<UpdateBody>("UpdateBody", core::optional_field("email", &UpdateBody::email),
                                  core::optional_field("is_admin", &UpdateBody::is_admin),
                                  core::optional_field("active", &UpdateBody::active));
}

struct CompanyBody {
  std::optional<std::string> company_id;
};
inline auto record_table(std::type_identity<CompanyBody>) {
  // The member has the same C++ type as one under optional_field; just the mark in the table tells
  // the two apart.
  return core::record<CompanyBody>("CompanyBody", core::nullable("company_id", &CompanyBody::company_id));
}

struct BulkEmailBody {
  std::optional<std::string> company_id;
  // A list of plain strings, where Invoice holds a list of nested records.
  std::vector<std::string> ids;
};
inline auto record_table(std::type_identity<BulkEmailBody>) {
  return core::record<BulkEmailBody>("BulkEmailBody", core::nullable("company_id", &BulkEmailBody::company_id),
                                     core::required("ids", &BulkEmailBody::ids));
}

// The bank-statement import body: a nullable, an optional and a required member.
struct ImportBody {
  std::optional<std::string> company_id;
  std::optional<std::string> filename;
  std::string content;
};
// Two members of the same optional type carry different marks here, so exchanging nullable and
// optional_field would still compile.
inline auto record_table(std::type_identity<ImportBody>) {
  return core::record<ImportBody>("ImportBody", core::nullable("company_id", &ImportBody::company_id),
                                  core::optional_field("filename", &ImportBody::filename),
                                  core::required("content", &ImportBody::content));
}

// Comes before CatalogItem, which holds a vector of these.
struct PriceTier {
  // Signed, and used with a negative number by the writer test.
  std::int64_t min_qty = 0;
  std::string unit_price;
};
inline auto record_table(std::type_identity<PriceTier>) {
  return core::record<PriceTier>("PriceTier", core::required("min_qty", &PriceTier::min_qty),
                                 core::required("unit_price", &PriceTier::unit_price));
}

// Filled by position in the writer test, in the order description, tiers, charge ids. It joins a
// list of records and a list of strings in one record.
struct CatalogItem {
  std::string description;
  std::vector<PriceTier> tiers;
  std::vector<std::string> charge_ids;
};
inline auto record_table(std::type_identity<CatalogItem>) {
  // The two lists may be missing from the input, while the description may not. When written,
  // empty lists still appear, as each member is written.
  return core::record<CatalogItem>("CatalogItem", core::required("description", &CatalogItem::description),
                                   core::defaulted("tiers", &CatalogItem::tiers),
                                   core::defaulted("charge_ids", &CatalogItem::charge_ids));
}

// Free JSON members and integer/flag defaults.
struct SaveBody {
  std::optional<std::string> company_id;
  std::optional<std::string> provider;
  std::optional<std::string> name;
  // Holds any JSON value without a fixed shape. A default one is null and not an empty object,
  // which is what the round-trip test expects for the credentials it never sets.
  nlohmann::json config;
  nlohmann::json credentials;
  // Starts as true, so a record built in code is active unless a test says otherwise.
  bool active = true;
  std::int64_t sync_interval_minutes = 0;
};
inline auto record_table(std::type_identity<SaveBody>) {
  using S = SaveBody;
  // Here the nullable members and the free JSON values share one table, and none of the entries is
  // marked as required.
  return core::record<S>("SaveBody", core::nullable("company_id", &S::company_id),
                         core::nullable("provider", &S::provider), core::nullable("name", &S::name),
                         core::defaulted("config", &S::config), core::defaulted("credentials", &S::credentials),
                         core::defaulted("active", &S::active),
                         core::defaulted("sync_interval_minutes", &S::sync_interval_minutes));
}

// None comes first and is the value a new level starts with, so the writer test sees it without
// setting it.
enum class CostMode { none, fixed, wik };
constexpr std::array<std::string_view, 3> enum_words(std::type_identity<CostMode>) { return {"none", "fixed", "wik"}; }

// Decimal members, read from strings and written with their own scale.
struct DunningLevel {
  std::string company_id;
  std::string id;
  std::int64_t ordinal = 0;
  std::string name;
  std::int64_t days_after_due = 0;
  CostMode cost_mode = CostMode::none;
  // Unlike the string amounts of an invoice this is a real number type, yet it carries its scale:
  // 10.50 is written as the string 10.50 and not as a JSON number.
  core::Decimal fixed_amount;
  bool include_interest = false;
  core::Decimal interest_rate;
  bool active = true;
};
inline auto record_table(std::type_identity<DunningLevel>) {
  using D = DunningLevel;
  // Both amounts are given a default-constructed decimal outright as the value for a missing key.
  // The ordinal, the name and the days have no fallback and are required.
  return core::record<D>(
      "DunningLevel", core::defaulted("company_id", &D::company_id), core::defaulted("id", &D::id),
      core::required("ordinal", &D::ordinal), core::required("name", &D::name),
      core::required("days_after_due", &D::days_after_due), core::defaulted("cost_mode", &D::cost_mode),
      core::defaulted("fixed_amount", &D::fixed_amount, core::Decimal()),
      core::defaulted("include_interest", &D::include_interest),
      core::defaulted("interest_rate", &D::interest_rate, core::Decimal()), core::defaulted("active", &D::active));
}

// Words of one, and unsigned integers.
struct Odd {
  Only only = Only::single;
  // Unsigned, so it can hold values above the signed 64-bit maximum, which the other integer
  // members in these records cannot.
  std::uint64_t count = 0;
};
inline auto record_table(std::type_identity<Odd>) {
  return core::record<Odd>("Odd", core::defaulted("only", &Odd::only), core::defaulted("count", &Odd::count));
}

}  // namespace sample
