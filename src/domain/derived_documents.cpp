/*
 * Makes new drafts out of existing documents: a copy under another kind, a percentage invoice, and
 * one invoice gathering the item lines of several sources. The conversion copies the whole source
 * and resets a few fields, while the deposit starts blank and takes over chosen ones, so a field
 * added to Invoice is carried along by the first but not by the second. A Collection is filled by
 * calls to add and then read through document, which works on a copy of the gathered draft.
 */
#include "domain/derived_documents.hpp"

#include <stdexcept>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/totals.hpp"

namespace kestrune::domain {

namespace {

// The parts every derived document starts from: nothing of a stored document's identity.
Invoice blank_draft(const std::string& company_id) {
  Invoice draft;
  draft.company_id = company_id;
  draft.status = InvoiceStatus::draft;
  return draft;
}

}  // namespace

// Returns a reference into `document`, so the result must not outlive it.
const std::string& document_label(const Invoice& document) { return document.number ? *document.number : document.id; }

DocKind conversion_target(const std::optional<std::string>& to) {
  if (to == "credit_note") return DocKind::credit_note;
  if (to == "quote") return DocKind::quote;
  if (to == "order") return DocKind::order;
  return DocKind::invoice;
}

Invoice converted_document(const Invoice& source, DocKind kind) {
  Invoice copy = source;
  copy.id.clear();
  copy.kind = kind;
  copy.number.reset();
  // Read from `source`, because the copy's own id has just been cleared.
  copy.source_id = source.id;
  copy.status = InvoiceStatus::draft;
  return copy;
}

core::Decimal parse_deposit_pct(const std::optional<std::string>& text) {
  // An absent value becomes an empty text and so shares the error of an unreadable one.
  // parse_plain takes no exponents, unlike read_decimal_text, so "1e1" is refused here.
  const auto pct = core::Decimal::parse_plain(core::trim_white_space(text.value_or("")));
  if (!pct || !pct->is_positive() || *pct > core::Decimal::from_int(100)) {
    throw core::ApiError::validation("error.deposit.invalid_pct");
  }
  return *pct;
}

Invoice deposit_document(const Invoice& source, const core::Decimal& pct, std::chrono::year_month_day today) {
  if (source.kind == DocKind::credit_note) throw core::ApiError::validation("error.deposit.bad_kind");
  const Totals totals = document_totals(source);

  // Every group counts for the suffix, also the ones skipped below: a document of several
  // treatments names the treatment on each of its deposit lines.
  const bool name_treatment = totals.by_treatment.size() >= 2;
  const std::string head = "Termijn " + pct.normalized().to_string() + "% van " + document_label(source);
  const auto hundred = core::Decimal::from_int(100);

  Invoice deposit = blank_draft(source.company_id);
  deposit.kind = DocKind::invoice;
  deposit.source_id = source.id;
  deposit.relation_id = source.relation_id;
  deposit.issue_date = today;
  deposit.currency = source.currency;
  deposit.reference = source.reference;
  for (const auto& group : totals.by_treatment) {
    if (!group.net.is_positive()) continue;
    core::Decimal amount;
    try {
      // Rounds half to even: 30 percent of 333.35 is 100.005, which becomes 100.00.
      amount = (group.net * pct / hundred).round_dp(2);
    } catch (const std::overflow_error&) {
      throw core::ApiError::validation("error.invoice.invalid_price");
    }
    // Rounding can turn a small positive amount into zero: 25 percent of 0.01 is 0.0025, which
    // becomes 0.00 and gets no line.
    if (!amount.is_positive()) continue;

    InvoiceLine line;
    // Counts the lines kept so far, so skipped groups leave no gap in the numbering.
    line.line_nr = static_cast<std::int64_t>(deposit.lines.size()) + 1;
    line.line_type = LineType::item;
    line.description = head;
    if (name_treatment) line.description += " (" + std::string(word(group.treatment)) + ")";
    line.quantity = "1";
    line.unit_price = amount.to_string();
    line.vat = group.treatment;
    deposit.lines.push_back(std::move(line));
  }
  if (deposit.lines.empty()) throw core::ApiError::validation("error.deposit.nothing_to_bill");
  return deposit;
}

// Both refusals come before the count and the lines change, so a refused source leaves the
// collection as it was and others can still be added.
void Collection::add(const Invoice& source) {
  if (source.kind == DocKind::credit_note) throw core::ApiError::validation("error.collect.bad_kind");
  if (sources_ == 0) {
    draft_.relation_id = source.relation_id;
    draft_.prices_include_vat = source.prices_include_vat;
  } else if (source.relation_id != draft_.relation_id) {
    throw core::ApiError::validation("error.collect.mixed_relations");
  }
  ++sources_;

  // Reads the current size at each call, which keeps the numbers running across sources: a first
  // source with two item lines takes 1 to 3, and the next heading gets 4.
  auto next_nr = [this] { return static_cast<std::int64_t>(draft_.lines.size()) + 1; };
  InvoiceLine heading;
  heading.line_nr = next_nr();
  heading.line_type = LineType::text;
  heading.description = document_label(source) + " (" + core::format_date(source.issue_date) + ")";
  heading.vat = VatTreatment::standard;
  draft_.lines.push_back(std::move(heading));
  for (const auto& line : source.lines) {
    if (line.line_type != LineType::item) continue;
    InvoiceLine copy = line;
    copy.line_nr = next_nr();
    draft_.lines.push_back(std::move(copy));
  }
}

Invoice Collection::document(const std::string& company_id, const std::optional<std::string>& issue_date,
                             const std::optional<std::string>& due_date, std::chrono::year_month_day today) const {
  // Works on a copy, so document can be called again and further sources can be added afterwards.
  Invoice collected = draft_;
  collected.company_id = company_id;
  collected.kind = DocKind::invoice;
  collected.status = InvoiceStatus::draft;
  collected.currency = default_currency();
  const auto issue = issue_date ? core::parse_date(*issue_date) : std::nullopt;
  collected.issue_date = issue.value_or(today);
  collected.due_date = due_date ? core::parse_date(*due_date) : std::nullopt;
  return collected;
}

}  // namespace kestrune::domain
