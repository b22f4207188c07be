// JSON record of a recurring invoice template. Its dates are parsed while reading; its lines
// are document lines, read and written as in a document.
#pragma once

#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "domain/records/document.hpp"
#include "domain/recurring.hpp"

namespace kestrune::domain {

// The defaults (monthly, active, 30 days, "EUR") are the reader's own, not company settings.
inline auto record_table(std::type_identity<RecurringTemplate>) {
  using T = RecurringTemplate;
  return core::record<T>(
      "RecurringTemplate", core::defaulted("company_id", &T::company_id), core::defaulted("id", &T::id),
      core::required("relation_id", &T::relation_id), core::required("title", &T::title),
      core::defaulted("frequency", &T::frequency, Frequency::monthly), core::required("start_date", &T::start_date),
      core::optional_field("end_date", &T::end_date), core::required("next_run", &T::next_run),
      core::defaulted("active", &T::active, true), core::defaulted("auto_send", &T::auto_send, false),
      core::defaulted("payment_term_days", &T::payment_term_days, 30),
      core::defaulted("currency", &T::currency, default_currency()),
      core::defaulted("prices_include_vat", &T::prices_include_vat, false),
      core::optional_field("reference", &T::reference), core::optional_field("notes", &T::notes),
      core::required("lines", &T::lines));
}

inline nlohmann::json serialize_recurring_template(const RecurringTemplate& recurring) {
  return core::to_json(recurring);
}

}  // namespace kestrune::domain
