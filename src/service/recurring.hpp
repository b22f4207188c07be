// Recurring invoice templates and their runs. "Today" is the clock's local date.
//
// A run invoices each due period once. It claims the period with a compare-and-set on the
// template's next_run (the value it read when it listed the template as due) and makes the
// draft, finalizes it when the template says auto_send, and advances next_run in one write
// transaction: a failure leaves neither a draft nor a moved template, and of two runs that
// listed the same template at once (the run route and a scheduler tick) only the first to
// take the write lock invoices the period; the other skips it. "invoice.finalized" goes out
// after the commit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/recurring.hpp"
#include "service/document_events.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The company's templates, inactive ones too, ordered by title (byte order); a stored date
// that cannot be read shows as today. Throws ApiError::storage.
std::vector<domain::RecurringTemplate> list_recurring_templates(const storage::Pool& pool, const core::Clock& clock,
                                                                const std::string& company_id);

// NotFound "Recurring" with the id when the company has none with that (untrimmed) id.
// Throws ApiError::storage.
domain::RecurringTemplate get_recurring_template(const storage::Pool& pool, const core::Clock& clock,
                                                 const std::string& company_id, const std::string& id);

// Checks the template, in this order, with Validation keys "error.invoice.no_relation" (blank
// relation_id), "error.recurring.title_required" (blank title), "error.invoice.no_lines" (no
// lines), "error.recurring.end_before_start" (end_date before start_date); a refusal stores
// and draws nothing. A blank id makes a new template: a freshly drawn free id, inserted, with
// next_run set to start_date whatever was sent. Any other id (untrimmed) is saved as sent,
// next_run included, replacing that template or making it. Stored under the template's own
// company_id; answers the id. A relation the company does not have fails as ApiError::storage.
std::string save_recurring_template(const storage::Pool& pool, const domain::RecurringTemplate& recurring);

// Also when the company has no such template. Invoices made from it stay.
void delete_recurring_template(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// What one run made of one template.
struct RecurringRun {
  std::string invoice_id;
  std::optional<std::string> number;  // set when the invoice was finalized
  bool sent = false;                  // the template's auto_send: finalized, not e-mailed
  std::string template_id;
  std::string title;

  bool operator==(const RecurringRun&) const = default;
};

// Invoices the period of `due` (as listed, its next_run the period claimed) inside the
// caller's write transaction: claims it, stores the draft of domain::recurring_invoice dated
// today, finalizes it when auto_send (its event added to `events`), and moves next_run one
// period on, active while there is no end date or the end date is not before the new
// next_run. Empty when the period is no longer the template's to invoice (claimed by another
// run, the template switched off or gone): nothing is written. Throws the draft's validation
// refusal, what finalize_document throws, the date refusals of domain/schedule.hpp and
// ApiError::storage; the caller's transaction must then roll back.
std::optional<RecurringRun> run_recurring_template(storage::Tx& tx, DocumentEvents& events, const core::Clock& clock,
                                                   const domain::RecurringTemplate& due);

// Runs every template of the company that is due today, oldest next_run first, each in a
// write transaction of its own with its events dispatched after its commit; answers the runs
// in that order, one invoice at most per template. The first template that fails ends the
// run with its error: the templates run before it keep their invoices, it and the ones after
// it keep their next_run. Throws as run_recurring_template, ApiError::storage for the due
// list.
std::vector<RecurringRun> run_due_recurring(const Env& env, const std::string& company_id);

}  // namespace kestrune::service
