/*
 * Keeps a company's dunning levels and reminder texts, decides which reminder an invoice should
 * get and lists the invoices that are overdue. The decision runs in one transaction from invoice
 * to open amount, level, charges, relation and text, later steps using what earlier ones found. It
 * only returns a context; logging and delivering the reminder are left to the caller. The overdue
 * list applies related tests to many invoices in one read transaction, with levels and payment
 * sums loaded once up front.
 */
#include "service/dunning.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/dunning_charges.hpp"
#include "domain/reminder_text.hpp"
#include "domain/totals.hpp"
#include "storage/dunning_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service {

namespace {

using core::ApiError;
using core::Decimal;

// Stops at the first failure, so the caller sees one error key at a time. An ordinal of 1 and 0
// days after the due date are the lowest values accepted.
void validate_level(const domain::DunningLevel& level) {
  if (core::trim_white_space(level.name).empty()) throw ApiError::validation("error.dunning.name_required");
  if (level.ordinal < 1) throw ApiError::validation("error.dunning.invalid_ordinal");
  if (level.days_after_due < 0) throw ApiError::validation("error.dunning.invalid_days");
  // The amount matters only in fixed mode, and the rate below only with interest on: a level with
  // interest off and a rate of -1 passes.
  if (level.cost_mode == domain::CostMode::fixed && level.fixed_amount.is_negative()) {
    throw ApiError::validation("error.dunning.invalid_amount");
  }
  if (level.include_interest && level.interest_rate.is_negative()) {
    throw ApiError::validation("error.dunning.invalid_rate");
  }
}

std::optional<domain::LastReminder> last_reminder(storage::Tx& tx, const std::string& company_id,
                                                  const std::string& invoice_id) {
  auto last = storage::last_dunning_log(tx, company_id, invoice_id);
  if (!last) return std::nullopt;
  // Reduces the time of sending to a date, since the level choice is given today as a date as
  // well.
  return domain::LastReminder{last->level_ordinal, domain::sent_on_date(last->sent_at)};
}

// The cell of the relation's own segment; only when it does not exist the level-wide one.
std::optional<domain::DunningText> stored_text(storage::Tx& tx, const std::string& company_id, std::int64_t ordinal,
                                               const std::string& segment) {
  auto text = storage::get_dunning_text(tx, company_id, ordinal, segment);
  // Tests that the cell exists, not that it holds words: an empty text for the segment still wins
  // over the "*" one.
  if (text) return text;
  return storage::get_dunning_text(tx, company_id, ordinal, "*");
}

}  // namespace

std::vector<domain::DunningLevel> load_dunning_levels(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_dunning_levels(tx, company_id);
}

std::string save_dunning_level(const storage::Pool& pool, const domain::DunningLevel& level) {
  // Comes before the write transaction is opened, so a refused level never takes one.
  validate_level(level);
  auto tx = pool.write();
  std::string id = storage::upsert_dunning_level(tx, level);
  tx.commit();
  return id;
}

void delete_dunning_level(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  storage::delete_dunning_level(tx, company_id, id);
  tx.commit();
}

std::vector<domain::DunningText> list_dunning_texts(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_dunning_texts(tx, company_id);
}

void save_dunning_text(const storage::Pool& pool, const domain::DunningText& text) {
  // "*" passes as a segment; it is the cell stored_text falls back to.
  if (core::trim_white_space(text.segment).empty()) throw ApiError::validation("error.dunning.segment_required");
  auto tx = pool.write();
  storage::upsert_dunning_text(tx, text);
  tx.commit();
}

void delete_dunning_text(const storage::Pool& pool, const std::string& company_id, std::int64_t level_ordinal,
                         const std::string& segment) {
  auto tx = pool.write();
  storage::delete_dunning_text(tx, company_id, level_ordinal, segment);
  tx.commit();
}

// Goes below zero when too much was paid: gross 121.00 with payments of 150.00 gives -29.00.
// Callers here therefore test is_positive, which also rules out exactly 0.
Decimal open_amount(storage::Tx& tx, const std::string& company_id, const domain::Invoice& invoice) {
  const Decimal gross = domain::document_totals(invoice).gross;
  return gross - storage::sum_payments(tx, company_id, invoice.id);
}

domain::DunningContext build_dunning_context(storage::Tx& tx, const core::Clock& clock, const std::string& company_id,
                                             const std::string& invoice_id, std::optional<std::int64_t> requested) {
  auto invoice = storage::get_invoice(tx, company_id, invoice_id);
  if (!invoice) throw ApiError::not_found("Invoice", invoice_id);
  if (invoice->kind != domain::DocKind::invoice) throw ApiError::validation("error.dunning.only_invoice");
  if (!invoice->number) throw ApiError::validation("error.dunning.not_finalized");
  // The number and due date checks must stay ahead of the code below, which dereferences the due
  // date.
  if (!invoice->due_date) throw ApiError::validation("error.dunning.no_due_date");

  domain::DunningContext ctx;
  ctx.outstanding = open_amount(tx, company_id, *invoice);
  if (!ctx.outstanding.is_positive()) throw ApiError::validation("error.dunning.not_open");
  // A cancelled invoice is owed nothing, whichever level is asked for.
  if (invoice->status == domain::InvoiceStatus::cancelled) throw ApiError::validation("error.dunning.nothing_due");

  // Read once, so that the days overdue and the level choice cannot fall on different dates around
  // midnight.
  const auto today = clock.today();
  // Counts forward from the due date: due on 1 March and today 15 March gives 14. An invoice not
  // yet due is not refused here; the level choice decides about it.
  ctx.days_overdue = domain::days_between(*invoice->due_date, today);
  const auto levels = storage::list_dunning_levels(tx, company_id);
  const auto last = last_reminder(tx, company_id, invoice_id);
  ctx.level = domain::choose_dunning_level(levels, requested, last, ctx.days_overdue, today);

  // Charged on what is still open, not on the gross total. With 200.00 open, costs of 15.00 and
  // interest of 1.50, the total becomes 216.50.
  const auto charges = domain::dunning_charges(ctx.level, ctx.outstanding, ctx.days_overdue);
  ctx.fee = charges.costs;
  ctx.interest = charges.interest;
  ctx.total = ctx.outstanding + ctx.fee + ctx.interest;

  ctx.relation = storage::get_relation(tx, company_id, invoice->relation_id);
  // An invoice whose relation cannot be found still gets a reminder, with the default segment and
  // language nl.
  ctx.segment = ctx.relation ? ctx.relation->segment : domain::default_relation_segment();
  ctx.lang = ctx.relation ? ctx.relation->lang : domain::DocLang::nl;

  const auto letter =
      domain::dunning_letter(stored_text(tx, company_id, ctx.level.ordinal, ctx.segment), ctx.lang, ctx.level.name);
  const auto values = domain::build_dunning_placeholders(*invoice, ctx.relation, ctx.days_overdue, ctx.outstanding,
                                                         charges, ctx.total, ctx.level, ctx.lang);
  ctx.subject = domain::fill_placeholders(letter.subject, values);
  ctx.body = domain::fill_placeholders(letter.body, values);
  // Must stay behind the placeholders, which read the invoice; after the move it is no longer
  // usable.
  ctx.invoice = std::move(*invoice);
  return ctx;
}

domain::DunningContext build_dunning_context(const storage::Pool& pool, const core::Clock& clock,
                                             const std::string& company_id, const std::string& invoice_id,
                                             std::optional<std::int64_t> requested) {
  auto tx = pool.read();
  return build_dunning_context(tx, clock, company_id, invoice_id, requested);
}

std::vector<domain::OverdueInvoice> list_overdue(const storage::Pool& pool, const core::Clock& clock,
                                                 const std::string& company_id) {
  auto tx = pool.read();
  const auto levels = storage::list_dunning_levels(tx, company_id);
  // Sums for all documents at once, so the visitor below needs no payment query per invoice.
  const auto paid = storage::sum_payments_by_document(tx, company_id);
  const auto today = clock.today();
  const auto overdue_days = [&](const domain::Invoice& invoice) -> std::optional<std::int64_t> {
    if (!invoice.due_date || !invoice.number || invoice.status == domain::InvoiceStatus::cancelled) return {};
    const std::int64_t days = domain::days_between(*invoice.due_date, today);
    // Due today gives 0 and is left out; due yesterday gives 1 and is listed.
    if (days < 1) return {};
    return days;
  };

  // One invoice at a time; lines are read only for the overdue ones.
  std::vector<domain::OverdueInvoice> rows;
  storage::for_each_invoice(
      tx, company_id, domain::DocKind::invoice, std::nullopt,
      [&](domain::Invoice& invoice) {
        // Worked out again because the header filter below passes on only yes or no, while the row
        // needs the number of days.
        const auto days = overdue_days(invoice);
        if (!days) return;
        // Needs the lines, so it cannot move into the header filter. A refusal from the totals is
        // not caught and ends the whole list.
        const Decimal outstanding = domain::document_totals(invoice).gross - paid.paid_of(invoice.id);
        if (!outstanding.is_positive()) return;
        const auto last = storage::last_dunning_level(tx, company_id, invoice.id);
        rows.push_back({invoice.id, *invoice.number, invoice.relation_id, *invoice.due_date, *days, outstanding, last,
                        domain::next_dunning_level(levels, last, *days)});
      },
      [&](const domain::Invoice& header) { return overdue_days(header).has_value(); });
  return rows;
}

}  // namespace kestrune::service
