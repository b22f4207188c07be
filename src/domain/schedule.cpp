/*
 * Works out when a recurring template runs next and builds the draft invoice for one run. Weekly
 * steps are plain day arithmetic, while longer periods go through month arithmetic that clamps the
 * day. Advancing writes the template only after the new date has passed its range check, so a
 * throw leaves the old date in place. Building a draft only reads the template, so the two
 * operations do not depend on each other's order, and the caller supplies today's date.
 */
#include "domain/schedule.hpp"

#include <algorithm>
#include <cstdint>

#include "core/api_error.hpp"

namespace kestrune::domain {

namespace {

using namespace std::chrono;

// Guards the weekly path, where day arithmetic can run past the last year; month steps check their
// own year.
year_month_day checked(year_month_day date) {
  const int y = static_cast<int>(date.year());
  if (!date.ok() || y < 0 || y > 9999) throw core::ApiError::internal("next run date beyond the year 9999");
  return date;
}

// C++ division truncates toward zero, so the quotient is lowered by one when a remainder exists
// and the signs differ: -1 / 12 is 0, but this gives -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

year_month_day add_months_clamped(year_month_day date, int months) {
  // Months are counted from January of year 0, so year ends carry by themselves. January 2025 plus
  // 1 is 2025 * 12 + 0 + 1 = 24301, which splits into year 2025 and month 2.
  const std::int64_t m =
      std::int64_t{static_cast<int>(date.year())} * 12 + (static_cast<unsigned>(date.month()) - 1) + months;
  const std::int64_t target_year = floor_div(m, 12);
  // Flooring keeps this within 1 to 12 even for a negative count.
  const auto target_month = static_cast<unsigned>(m - target_year * 12 + 1);
  // Tested before the narrowing to int and year below, which cannot represent every 64-bit value.
  if (target_year < 0 || target_year > 9999) throw core::ApiError::internal("next run date beyond the year 9999");

  const year_month target{year{static_cast<int>(target_year)}, month{target_month}};
  const day last = year_month_day_last{target.year(), month_day_last{target.month()}}.day();
  return {target.year(), target.month(), date.day() < last ? date.day() : last};
}

year_month_day advance_next_run(RecurringTemplate& recurring) {
  year_month_day next;
  switch (recurring.frequency) {
    case Frequency::weekly: next = checked(year_month_day{sys_days{recurring.next_run} + days{7}}); break;
    case Frequency::monthly: next = add_months_clamped(recurring.next_run, 1); break;
    case Frequency::quarterly: next = add_months_clamped(recurring.next_run, 3); break;
    case Frequency::yearly: next = add_months_clamped(recurring.next_run, 12); break;
  }
  recurring.next_run = next;
  return next;
}

Invoice recurring_invoice(const RecurringTemplate& recurring, year_month_day today) {
  // Ten thousand years of days bounds the term before the addition can overflow.
  constexpr std::int64_t kMaxTermDays = 3'700'000;
  const std::int64_t term = std::max<std::int64_t>(recurring.payment_term_days, 0);
  if (term > kMaxTermDays) throw core::ApiError::internal("due date beyond the year 9999");
  const year_month_day due{sys_days{today} + days{term}};
  if (static_cast<int>(due.year()) > 9999) throw core::ApiError::internal("due date beyond the year 9999");

  Invoice invoice;
  invoice.company_id = recurring.company_id;
  invoice.kind = DocKind::invoice;
  invoice.relation_id = recurring.relation_id;
  invoice.issue_date = today;
  invoice.due_date = due;
  invoice.currency = recurring.currency;
  invoice.reference = recurring.reference;
  invoice.notes = recurring.notes;
  invoice.status = InvoiceStatus::draft;
  invoice.prices_include_vat = recurring.prices_include_vat;
  invoice.lines = recurring.lines;
  return invoice;
}

}  // namespace kestrune::domain
