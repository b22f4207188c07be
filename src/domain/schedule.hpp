// Next-run dates of recurring templates. A month step keeps the day of the month and clamps
// it to the month's last day; since the next step starts from the clamped date, a template
// begun on 31 January runs on 28 February and then on the 28th of every month.
#pragma once

#include <chrono>

#include "domain/invoice.hpp"
#include "domain/recurring.hpp"

namespace kestrune::domain {

// The date `months` months later (negative goes back), its day clamped to the target month.
// Throws ApiError::internal when the result leaves the years 0 to 9999, which the stored
// date text cannot hold.
std::chrono::year_month_day add_months_clamped(std::chrono::year_month_day date, int months);

// Moves `next_run` one period of the template's frequency on (7 days, or 1, 3 or 12 months),
// always from the stored `next_run`, and returns the new date. A template several periods
// behind moves one period per call. Throws as add_months_clamped.
std::chrono::year_month_day advance_next_run(RecurringTemplate& recurring);

// The draft a run makes of `recurring` on `today`: an invoice of the template's company and
// relation, issued today and due max(payment_term_days, 0) days later, with its currency,
// price mode, reference, notes and lines unchanged; no id, number, discount or OSS country.
// Throws ApiError::internal when the due date leaves the years 0 to 9999.
Invoice recurring_invoice(const RecurringTemplate& recurring, std::chrono::year_month_day today);

}  // namespace kestrune::domain
