// Recurring invoice templates, in `recurring_templates`. The store decides nothing about
// schedules: callers compute every date and pass it in. Every operation throws
// ApiError::storage on a database failure (also a relation that is not the company's); a
// missing template is never an error.
//
// Drawn ids are the company's counter "recurring" padded with zeros to at least four digits.
// Dates are stored as "%Y-%m-%d" text, so the due query compares them as text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "domain/recurring.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// Unreadable line text reads as no lines, an unreadable stored date as `today`, an unknown
// frequency word as monthly.

// Ordered by title (byte order).
std::vector<domain::RecurringTemplate> list_recurring(Tx& tx, const std::string& company_id,
                                                      std::chrono::year_month_day today);
std::optional<domain::RecurringTemplate> get_recurring(Tx& tx, const std::string& company_id, const std::string& id,
                                                       std::chrono::year_month_day today);
// Inserts, or overwrites every column but the key and created_at; answers the id.
std::string upsert_recurring(Tx& tx, const domain::RecurringTemplate& tpl);
// Inserts a template under a newly drawn id; fails instead of overwriting a stored one.
void insert_recurring(Tx& tx, const domain::RecurringTemplate& tpl);
void delete_recurring(Tx& tx, const std::string& company_id, const std::string& id);
// Active templates with next_run <= today and, when they have an end date, next_run <=
// end_date; oldest next_run first. Lists only: marks nothing.
std::vector<domain::RecurringTemplate> list_due_recurring(Tx& tx, const std::string& company_id,
                                                          std::chrono::year_month_day today);
// Changes next_run and active only; a missing template changes nothing.
void set_recurring_next_run(Tx& tx, const std::string& company_id, const std::string& id,
                            std::chrono::year_month_day next_run, bool active);

// Claims the period that begins on `expected_next_run`: moves the template to `next_run` and
// `active` only while it is still active and its stored next_run is `expected_next_run`.
// True when this call moved it; false when another run has claimed that period already (or
// the template is gone or switched off). Run it in the write transaction that makes the
// period's invoice, so the claim and the invoice commit or roll back together.
bool claim_recurring_run(Tx& tx, const std::string& company_id, const std::string& id,
                         std::chrono::year_month_day expected_next_run, std::chrono::year_month_day next_run,
                         bool active);

// Draws the next free template id inside the caller's write transaction, skipping ids a
// stored template already has; insert the answer with insert_recurring in that transaction.
std::string next_recurring_id(Tx& tx, const std::string& company_id);

}  // namespace kestrune::storage
