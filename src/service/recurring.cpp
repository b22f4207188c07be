/*
 * Keeps recurring invoice templates and turns the due ones into invoices. A run first lists the
 * due templates in a read transaction, then handles each in its own write transaction: claim the
 * period, create the invoice and, for automatic sending, finalize it. The stored next run date
 * ties these together, since saving a new template sets it and claiming a period moves it on.
 */
#include "service/recurring.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/schedule.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "storage/recurring_store.hpp"

namespace kestrune::service {

using core::ApiError;
using domain::RecurringTemplate;

namespace {

bool blank(const std::string& text) { return core::trim_white_space(text).empty(); }

// The first failing check decides the error key. An end date equal to the start date is accepted,
// which allows a template covering a single day.
void validate_template(const RecurringTemplate& t) {
  if (blank(t.relation_id)) throw ApiError::validation("error.invoice.no_relation");
  if (blank(t.title)) throw ApiError::validation("error.recurring.title_required");
  if (t.lines.empty()) throw ApiError::validation("error.invoice.no_lines");
  if (t.end_date && *t.end_date < t.start_date) throw ApiError::validation("error.recurring.end_before_start");
}

}  // namespace

std::vector<RecurringTemplate> list_recurring_templates(const storage::Pool& pool, const core::Clock& clock,
                                                        const std::string& company_id) {
  auto tx = pool.read();
  return storage::list_recurring(tx, company_id, clock.today());
}

RecurringTemplate get_recurring_template(const storage::Pool& pool, const core::Clock& clock,
                                         const std::string& company_id, const std::string& id) {
  auto tx = pool.read();
  auto found = storage::get_recurring(tx, company_id, id, clock.today());
  if (!found) throw ApiError::not_found("Recurring", id);
  return std::move(*found);
}

std::string save_recurring_template(const storage::Pool& pool, const RecurringTemplate& recurring) {
  validate_template(recurring);
  RecurringTemplate t = recurring;
  auto tx = pool.write();
  // A blank id means a new template, whose first run is its start date whatever next_run the
  // caller passed. With an id given, the template is stored with the caller's next_run.
  if (blank(t.id)) {
    // Drawn under this transaction's write lock and checked free, so the insert never meets
    // a template a client saved under that id.
    t.id = storage::next_recurring_id(tx, t.company_id);
    t.next_run = t.start_date;
    storage::insert_recurring(tx, t);
  } else {
    storage::upsert_recurring(tx, t);
  }
  tx.commit();
  return t.id;
}

void delete_recurring_template(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  auto tx = pool.write();
  storage::delete_recurring(tx, company_id, id);
  tx.commit();
}

std::optional<RecurringRun> run_recurring_template(storage::Tx& tx, DocumentEvents& events, const core::Clock& clock,
                                                   const RecurringTemplate& due) {
  // Only the copy is advanced: `due` must keep the period being run, which both the claim and the
  // invoice are based on.
  RecurringTemplate advanced = due;
  const auto next_run = domain::advance_next_run(advanced);
  // The end date is inclusive: ending on 31 March, a next run on 31 March keeps the template
  // active, while one on 1 April does not. The current period is still invoiced either way.
  const bool active = !due.end_date || *due.end_date >= next_run;
  // The claim comes first: a period another run has taken makes nothing here, and since the
  // claim shares this transaction with the invoice, a failure below un-claims it.
  if (!storage::claim_recurring_run(tx, due.company_id, due.id, due.next_run, next_run, active)) return std::nullopt;

  RecurringRun run;
  run.invoice_id = create_document(tx, domain::recurring_invoice(due, clock.today()));
  // Without auto_send the invoice stays as created and the run carries no number from finalizing.
  if (due.auto_send) run.number = finalize_document(tx, events, due.company_id, run.invoice_id);
  run.sent = due.auto_send;
  run.template_id = due.id;
  run.title = due.title;
  return run;
}

std::vector<RecurringRun> run_due_recurring(const Env& env, const std::string& company_id) {
  // The lambda's scope ends the read transaction before the first write transaction opens.
  const auto due = [&] {
    auto tx = env.pool.read();
    return storage::list_due_recurring(tx, company_id, env.clock.today());
  }();
  std::vector<RecurringRun> runs;
  for (const auto& recurring : due) {
    // One transaction per template, so a failure in a later one does not undo invoices already
    // committed. Each listed entry runs at most one period per call.
    auto run = write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
      return run_recurring_template(tx, events, env.clock, recurring);
    });
    // An empty result means the period was already claimed elsewhere, so there is nothing to
    // report.
    if (run) runs.push_back(std::move(*run));
  }
  return runs;
}

}  // namespace kestrune::service
