// New drafts made out of documents that exist: a conversion into another kind, a deposit
// invoice for a percentage of a document, and one invoice collecting the item lines of
// several documents of one relation. The sources are only read. What comes out is an
// unsaved draft (empty id, no number, status draft) for the document service to store; it
// still has to pass validate_document there.
//
// A source is named by its label: its number, or its id while it has none.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"

namespace kestrune::domain {

// The number of a document, else its id.
const std::string& document_label(const Invoice& document);

// The kind a conversion's `to` names: exactly "quote", "order" or "credit_note" (no trimming,
// letter case counts); any other text, and none, is an invoice.
DocKind conversion_target(const std::optional<std::string>& to);

// A copy of `source`, header and lines, as an unnumbered draft of `kind` whose source_id is
// the source's id. Every other field, line numbers included, is the source's.
Invoice converted_document(const Invoice& source, DocKind kind);

// The deposit percentage: trimmed, plain decimal notation, above 0 and at most 100. Anything
// else (none, blank, "25%", "25,5", exponents) is ApiError::validation
// "error.deposit.invalid_pct".
core::Decimal parse_deposit_pct(const std::optional<std::string>& text);

// An invoice for `pct` percent of each VAT group's net of `source` (after its document
// discount), one item line per group whose amount, rounded to cents half to even, is above
// zero: "Termijn <pct>% van <label>", with " (<treatment>)" added when the source has two or
// more groups at all. Dated `today`, in the source's currency and reference, pointing back at
// the source; no discount, no OSS country, prices without VAT.
// Throws ApiError::validation: "error.deposit.bad_kind" for a credit note, the totals' keys
// when the source's lines cannot be computed, "error.deposit.nothing_to_bill" when no line is
// left, "error.invoice.invalid_price" for an amount beyond the decimal range.
Invoice deposit_document(const Invoice& source, const core::Decimal& pct, std::chrono::year_month_day today);

// One invoice gathering documents in the order they are added: per source a text line
// "<label> (<issue date>)" followed by copies of its item lines (its text lines are left
// out), all lines numbered 1, 2, 3 ... across the sources. The first source fixes the
// relation and prices_include_vat. The same source may be added twice.
class Collection {
 public:
  // Throws ApiError::validation "error.collect.bad_kind" for a credit note, then
  // "error.collect.mixed_relations" when the relation differs from the first source's.
  void add(const Invoice& source);
  std::size_t size() const noexcept { return sources_; }

  // The invoice in euro, no source_id, reference, notes, discount or OSS country. The issue
  // date is `issue_date` when it reads as "%Y-%m-%d", else `today`; the due date
  // `due_date` when it reads, else none. Dates that do not read are not refused.
  Invoice document(const std::string& company_id, const std::optional<std::string>& issue_date,
                   const std::optional<std::string>& due_date, std::chrono::year_month_day today) const;

 private:
  Invoice draft_;
  std::size_t sources_ = 0;
};

}  // namespace kestrune::domain
