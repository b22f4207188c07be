// JSON records of documents: the document and its lines, the totals preview body and the
// totals answer. Each table lists the members in declared order, which is also the element
// order of the array form; answers list the members in byte order of their names.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "domain/invoice.hpp"
#include "domain/totals.hpp"

namespace kestrune::domain {

// Body of the totals preview: a document's lines and the three settings the totals need.
struct PreviewBody {
  bool prices_include_vat = false;
  std::optional<std::string> discount_pct;  // decimal text
  std::optional<std::string> oss_country;
  std::vector<InvoiceLine> lines;

  bool operator==(const PreviewBody&) const = default;
};

inline auto record_table(std::type_identity<InvoiceLine>) {
  using L = InvoiceLine;
  return core::record<L>("InvoiceLine", core::required("line_nr", &L::line_nr),
                         core::defaulted("line_type", &L::line_type, LineType::item),
                         core::required("description", &L::description), core::required("quantity", &L::quantity),
                         core::optional_field("unit", &L::unit), core::required("unit_price", &L::unit_price),
                         core::required("vat", &L::vat), core::optional_field("discount_pct", &L::discount_pct),
                         core::optional_field("catalog_item_id", &L::catalog_item_id));
}

// Dates are read as calendar dates ("2025-02-30" refuses the body); money stays text.
inline auto record_table(std::type_identity<Invoice>) {
  using I = Invoice;
  return core::record<I>(
      "Invoice", core::defaulted("company_id", &I::company_id), core::defaulted("id", &I::id),
      core::defaulted("kind", &I::kind, DocKind::invoice), core::optional_field("number", &I::number),
      core::optional_field("source_id", &I::source_id), core::required("relation_id", &I::relation_id),
      core::required("issue_date", &I::issue_date), core::optional_field("due_date", &I::due_date),
      core::defaulted("currency", &I::currency, default_currency()), core::optional_field("reference", &I::reference),
      core::optional_field("notes", &I::notes), core::optional_field("discount_pct", &I::discount_pct),
      core::optional_field("oss_country", &I::oss_country), core::defaulted("status", &I::status, InvoiceStatus::draft),
      core::defaulted("prices_include_vat", &I::prices_include_vat, false), core::required("lines", &I::lines));
}

inline auto record_table(std::type_identity<PreviewBody>) {
  using P = PreviewBody;
  return core::record<P>("PreviewBody", core::defaulted("prices_include_vat", &P::prices_include_vat, false),
                         core::optional_field("discount_pct", &P::discount_pct),
                         core::optional_field("oss_country", &P::oss_country), core::defaulted("lines", &P::lines));
}

// Answer-only records: decimals are written in plain notation with their own scale.
inline auto record_table(std::type_identity<TreatmentTotal>) {
  using T = TreatmentTotal;
  return core::record<T>("TreatmentTotal", core::required("treatment", &T::treatment), core::required("net", &T::net),
                         core::required("vat", &T::vat));
}

inline auto record_table(std::type_identity<Totals>) {
  using T = Totals;
  return core::record<T>("Totals", core::required("net", &T::net), core::required("vat", &T::vat),
                         core::required("gross", &T::gross), core::required("by_treatment", &T::by_treatment));
}

// Every member present: absent optionals and dates as null, dates as "%Y-%m-%d", amounts
// of documents and lines exactly as held.
inline nlohmann::json serialize_invoice(const Invoice& doc) { return core::to_json(doc); }
inline nlohmann::json serialize_totals(const Totals& totals) { return core::to_json(totals); }

}  // namespace kestrune::domain
