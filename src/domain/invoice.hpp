// The document record shared by invoices, quotes, orders and credit notes, and its line.
// Money, quantities and percentages stay the texts they were given or stored as: the rules
// parse them (totals.hpp) and refuse them with the key of the field, so a body with "abc" as
// a quantity still reads and a text line never has its numbers looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"

namespace kestrune::domain {

// Currency of a document or template when none is given.
inline std::string default_currency() { return "EUR"; }

struct InvoiceLine {
  std::int64_t line_nr = 0;
  LineType line_type = LineType::item;
  std::string description;
  std::string quantity;  // decimal text
  std::optional<std::string> unit;
  std::string unit_price;  // decimal text; with or without VAT per document
  VatTreatment vat = VatTreatment::standard;
  std::optional<std::string> discount_pct;     // decimal text, percent
  std::optional<std::string> catalog_item_id;  // loose reference, never checked

  bool operator==(const InvoiceLine&) const = default;
};

struct Invoice {
  std::string company_id;
  std::string id;
  DocKind kind = DocKind::invoice;
  std::optional<std::string> number;  // absent while a draft
  std::optional<std::string> source_id;
  std::string relation_id;
  std::chrono::year_month_day issue_date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
  std::optional<std::chrono::year_month_day> due_date;
  std::string currency = default_currency();
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> discount_pct;  // decimal text, percent of every VAT group
  std::optional<std::string> oss_country;   // One-Stop-Shop destination of standard-rated lines
  InvoiceStatus status = InvoiceStatus::draft;
  bool prices_include_vat = false;
  std::vector<InvoiceLine> lines;

  bool operator==(const Invoice&) const = default;
};

}  // namespace kestrune::domain
