// A company's dunning procedure: its levels and reminder texts, the decision for one invoice
// and the list of overdue invoices. "Today" is the clock's local date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "domain/dunning.hpp"
#include "domain/dunning_decision.hpp"
#include "domain/invoice.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The company's own levels by ordinal; no fallback to company "default" and no default
// levels when it has none. Throws ApiError::storage.
std::vector<domain::DunningLevel> load_dunning_levels(const storage::Pool& pool, const std::string& company_id);

// Checks the level, in this order, with Validation keys "error.dunning.name_required" (blank
// name), "error.dunning.invalid_ordinal" (below 1), "error.dunning.invalid_days" (below 0),
// "error.dunning.invalid_amount" (mode fixed with a negative amount),
// "error.dunning.invalid_rate" (interest on with a negative rate); then stores it under its
// own company_id and answers the id. A blank id draws the next free counter id and inserts a
// new level; a given id (untrimmed) replaces that level or makes it. A refusal writes and
// draws nothing.
std::string save_dunning_level(const storage::Pool& pool, const domain::DunningLevel& level);
// Also when the company has no such level. Texts and log rows of its ordinal stay.
void delete_dunning_level(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// The company's texts by ordinal, then segment (byte order).
std::vector<domain::DunningText> list_dunning_texts(const storage::Pool& pool, const std::string& company_id);
// Validation "error.dunning.segment_required" for a segment that is blank after trimming;
// otherwise inserts or overwrites the cell (company_id, level_ordinal, segment as sent).
void save_dunning_text(const storage::Pool& pool, const domain::DunningText& text);
// Also when no cell matches.
void delete_dunning_text(const storage::Pool& pool, const std::string& company_id, std::int64_t level_ordinal,
                         const std::string& segment);

// Gross total of the invoice minus the sum of its payments (an unreadable amount counts 0),
// unrounded. Throws the totals' refusal of its lines, ApiError::storage.
core::Decimal open_amount(storage::Tx& tx, const std::string& company_id, const domain::Invoice& invoice);

// The reminder decision for invoice `invoice_id`, read inside `tx` and writing nothing. Pass
// a write transaction to decide and log a reminder atomically: the highest logged level is
// read under the write lock, so two senders racing on one invoice cannot both choose the same
// automatic level if each inserts its log row in the transaction it decided in and commits
// before delivering.
//
// `requested` is an ordinal the user asked for: used whether active or not, whatever the days
// and the log, with no spacing. Without it the automatic choice of dunning_decision.hpp.
//
// Refusals, in this order: NotFound "Invoice"; Validation "error.dunning.only_invoice" (not
// of kind invoice), "error.dunning.not_finalized" (no number; the status is not looked at),
// "error.dunning.no_due_date", the totals' refusal, "error.dunning.not_open" (open amount 0
// or less); then "error.dunning.nothing_due" for a cancelled invoice, requested level or
// not; NotFound "DunningLevel" (requested ordinal that no level has);
// "error.dunning.nothing_due" (no level due yet). ApiError::storage at any read.
//
// The text is the company's cell of (level ordinal, relation segment), else of (ordinal,
// "*") when that cell does not exist, through domain::dunning_letter; subject and body are
// filled with build_dunning_placeholders.
domain::DunningContext build_dunning_context(storage::Tx& tx, const core::Clock& clock, const std::string& company_id,
                                             const std::string& invoice_id, std::optional<std::int64_t> requested);
// The same in a read transaction of its own (the preview).
domain::DunningContext build_dunning_context(const storage::Pool& pool, const core::Clock& clock,
                                             const std::string& company_id, const std::string& invoice_id,
                                             std::optional<std::int64_t> requested);

// The company's invoices that are due to be reminded some time: numbered, not cancelled, at
// least one day past the due date and with an open amount above 0; newest created first.
// `next_level` ignores the spacing. Read in one snapshot. Throws the totals' refusal of any
// candidate (no partial list), ApiError::storage.
std::vector<domain::OverdueInvoice> list_overdue(const storage::Pool& pool, const core::Clock& clock,
                                                 const std::string& company_id);

}  // namespace kestrune::service
