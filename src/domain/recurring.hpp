// An invoice template that produces invoices on a schedule. Its dates are parsed when a body
// is read; its lines are ordinary document lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "domain/invoice.hpp"

namespace kestrune::domain {

struct RecurringTemplate {
  std::string company_id;
  std::string id;  // four-digit counter value; empty asks for the next one
  std::string relation_id;
  std::string title;
  Frequency frequency = Frequency::monthly;
  std::chrono::year_month_day start_date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
  std::optional<std::chrono::year_month_day> end_date;  // last day an invoice may be made
  std::chrono::year_month_day next_run{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
  bool active = true;
  bool auto_send = false;  // finalize a produced invoice at once
  std::int64_t payment_term_days = 30;
  std::string currency = default_currency();
  bool prices_include_vat = false;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::vector<InvoiceLine> lines;

  bool operator==(const RecurringTemplate&) const = default;
};

}  // namespace kestrune::domain
