// What the sale and till routes of the integration interface and the connector imports share:
// settling a document they have just made, the summary the routes answer with, and the
// once-only write around both.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/api_error.hpp"
#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/secrets.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "service/document_events.hpp"
#include "service/env.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// A document as an outside system sees it, under the reference it knows it by.
struct SaleSummary {
  std::string external_ref;
  std::string id;
  domain::DocKind kind = domain::DocKind::invoice;
  std::optional<std::string> number;  // none while a draft
  core::Decimal open;                 // total - paid
  core::Decimal paid;
  domain::InvoiceStatus status = domain::InvoiceStatus::draft;
  core::Decimal total;  // gross; 0 when the lines cannot be totalled
};

// Pays `document` (as loaded in `tx`) in full: when its gross total is above zero, one
// payment of that total dated `paid_on` (today when none), method "external", `reference`
// (NULL when none), then its paid status, raising "invoice.paid" into `events`. A total of
// zero or below writes nothing. Meant for a document the caller has just made, which carries
// no payments. Throws the totals' refusal of the lines, ApiError::storage.
void pay_sale(storage::Tx& tx, DocumentEvents& events, const core::Clock& clock, const std::string& company_id,
              const domain::Invoice& document, const std::optional<std::string>& reference,
              std::optional<std::chrono::year_month_day> paid_on = std::nullopt);

// The summary of document `id`. Throws ApiError::not_found "Invoice", ApiError::storage.
SaleSummary sale_summary(storage::Tx& tx, const std::string& company_id, const std::string& id,
                         const std::string& external_ref);
SaleSummary sale_summary(const storage::Pool& pool, const std::string& company_id, const std::string& id,
                         const std::string& external_ref);

// Runs `body(tx, events)` in a write transaction and, when it answers a value, commits and then
// dispatches its events. An empty answer means a reference claim lost to another request:
// the round rolls back (its record, drawn numbers and events go) and runs once more, when
// the lookup finds the winner's record. The write lock is held from each round's lookup on,
// so that second round is a safety net rather than the usual path.
template <class F>
auto write_once(const Env& env, F&& body) {
  for (int round = 0;; ++round) {
    DocumentEvents events;
    auto answer = [&] {
      auto tx = env.pool.write();
      auto result = body(tx, events);
      if (result) tx.commit();
      return result;
    }();
    if (answer) {
      events.dispatch(env);
      return std::move(*answer);
    }
    if (round > 0) throw core::ApiError::storage("external reference claimed but not found");
  }
}

}  // namespace kestrune::service
