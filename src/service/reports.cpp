/*
 * Turns a company's stored documents into reports, chart figures and CSV exports. The reports and
 * charts build a tally for the question asked, stream the documents through it with `fed`, then
 * take the result out of the tally; the arithmetic itself sits in the domain tallies. Relation
 * names and payment sums are loaded before the documents run, in the same read transaction, so
 * both sides of a figure describe one state. The two CSV writers use no tally and push text to a
 * callback instead.
 */
#include "service/reports.hpp"

#include <algorithm>
#include <memory>

#include "core/api_error.hpp"
#include "service/relations.hpp"
#include "storage/integration_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service::reports {

namespace {

using domain::Invoice;

// Hands every document of the company to `tally` in list order, one at a time, so that no
// report holds all documents with their lines; lines are read only where the tally looks.
template <class Tally>
Tally& fed(storage::Tx& tx, const std::string& company_id, Tally& tally) {
  // The tally answers `needs_lines` from the header, so a tally whose `add` reads the lines of a
  // document must say yes for that document here.
  storage::for_each_invoice(
      tx, company_id, std::nullopt, std::nullopt, [&](const Invoice& document) { tally.add(document); },
      [&](const Invoice& header) { return tally.needs_lines(header); });
  // The caller's own object comes back, not a copy, so the result call can be chained onto it.
  return tally;
}

// The ICP report leaves out the relations it cannot list rather than fail.
std::vector<domain::Relation> relations_or_none(storage::Tx& tx, const std::string& company_id) {
  // Only ApiError is swallowed; any other exception still ends the report.
  try {
    return storage::list_relations(tx, company_id, std::nullopt);
  } catch (const core::ApiError&) {
    return {};
  }
}

// The company's payments read once, for every document a report asks about.
domain::PaidLookup paid_in(storage::Tx& tx, const std::string& company_id) {
  // The lambda holds the sums through a shared pointer, so copies of the lookup share one table
  // and keep it alive after this function returns. Looking up a document then costs no further
  // query.
  auto sums = std::make_shared<const storage::PaymentSums>(storage::sum_payments_by_document(tx, company_id));
  return [sums](const Invoice& document) { return sums->paid_of(document.id); };
}

// The dashboard lists connectors for information only; a failure there leaves the list empty.
std::vector<domain::DashboardIntegration> integrations_or_none(storage::Tx& tx, const std::string& company_id) {
  std::vector<domain::DashboardIntegration> items;
  try {
    for (auto& row : storage::list_integrations(tx, company_id)) {
      // The strings are moved out of the row, which is not used again here.
      items.push_back(
          {std::move(row.last_status), std::move(row.last_sync_at), std::move(row.name), std::move(row.provider)});
    }
  } catch (const core::ApiError&) {
    return {};
  }
  return items;
}

}  // namespace

std::vector<domain::VatRow> vat(const storage::Pool& pool, const std::string& company_id,
                                const domain::Period& period) {
  auto tx = pool.read();
  domain::VatTally tally(period);
  return fed(tx, company_id, tally).rows();
}

std::vector<domain::IcpRow> icp(const storage::Pool& pool, const std::string& company_id,
                                const domain::Period& period) {
  auto tx = pool.read();
  // A local declared before the tally, and so destroyed after it.
  const auto relations = domain::icp_relations(relations_or_none(tx, company_id));
  domain::IcpTally tally(relations, period);
  // The move marks the tally as spent: its rows may be taken over instead of copied, and it must
  // not be read afterwards. The other reports that move their tally follow the same rule.
  return std::move(fed(tx, company_id, tally)).rows();
}

std::vector<domain::OssRow> oss(const storage::Pool& pool, const std::string& company_id,
                                const domain::Period& period) {
  auto tx = pool.read();
  domain::OssTally tally(period);
  return std::move(fed(tx, company_id, tally)).rows();
}

domain::RevenueReport revenue(const storage::Pool& pool, const std::string& company_id, const domain::Period& period) {
  auto tx = pool.read();
  const auto names = relations::names_or_none(tx, company_id);
  domain::RevenueTally tally(names, period);
  return std::move(fed(tx, company_id, tally)).report();
}

domain::OpenItemsReport open_items(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id) {
  auto tx = pool.read();
  const auto names = relations::names_or_none(tx, company_id);
  // Whether a document is still open depends on the payments and on today, so both are fixed
  // before the first document is fed.
  domain::OpenItemsTally tally(names, paid_in(tx, company_id), clock.today());
  return std::move(fed(tx, company_id, tally)).finish();
}

void write_invoices_csv(const storage::Pool& pool, const std::string& company_id,
                        const std::function<void(std::string_view)>& emit) {
  auto tx = pool.read();
  const auto names = relations::names_or_none(tx, company_id);
  // Summed once up front; the loop below then looks each document up in memory instead of querying
  // its payments.
  const auto paid = storage::sum_payments_by_document(tx, company_id);
  // The order from the headers alone, then each document read by its key: only the keys of
  // the numbered documents are held, whatever their number, their ids one after the other.
  struct Key {
    domain::Date issue_date;
    std::size_t id_begin = 0;
    std::size_t id_size = 0;
  };
  std::vector<Key> keys;
  std::string ids;
  // First pass, headers only. Documents without a number are left out of the export.
  storage::for_each_invoice_header(tx, company_id, std::nullopt, std::nullopt, [&](const Invoice& header) {
    if (!header.number) return;
    // The offset is taken before the id is appended. Ids "a1" and "b22" give the buffer "a1b22"
    // with the keys (0, 2) and (2, 3); swapping these two statements would make every key point
    // past its id.
    keys.push_back({header.issue_date, ids.size(), header.id.size()});
    ids += header.id;
  });
  // Stable, so documents of the same issue date keep the order in which the store listed them.
  std::ranges::stable_sort(keys, {}, &Key::issue_date);
  // Nothing is emitted until the payments and headers have been read, so a failure in those steps
  // leaves the output empty.
  emit(domain::kInvoicesCsvHeader);
  std::string line;
  std::string id;
  for (const Key& key : keys) {
    // `id` and `line` are reused between rounds to save allocations. `emit` gets a view into
    // `line`, so it must use or copy the text before it returns.
    id.assign(ids, key.id_begin, key.id_size);
    const auto document = storage::get_invoice(tx, company_id, id);
    if (!document) continue;  // not within one snapshot
    line.clear();
    domain::append_invoice_csv_line(line, *document, names, paid.paid_of(document->id));
    emit(line);
  }
}

void write_relations_csv(const storage::Pool& pool, const std::string& company_id,
                         const std::function<void(std::string_view)>& emit) {
  auto tx = pool.read();
  emit(domain::kRelationsCsvHeader);
  std::string line;
  // Unlike the invoices, relations need no sorting here, so one pass writes them in the order the
  // store hands them over.
  storage::for_each_relation(tx, company_id, std::nullopt, [&](const domain::Relation& relation) {
    line.clear();
    domain::append_relation_csv_line(line, relation);
    emit(line);
  });
}

domain::LiquidityForecast liquidity(const storage::Pool& pool, const core::Clock& clock,
                                    const std::string& company_id) {
  auto tx = pool.read();
  domain::LiquidityTally tally(paid_in(tx, company_id), clock.today());
  return fed(tx, company_id, tally).forecast();
}

domain::DashboardSummary summary(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id) {
  auto tx = pool.read();
  const auto names = relations::names_or_none(tx, company_id);
  domain::DashboardTally tally(names, paid_in(tx, company_id), clock.today());
  // The documents are fed first and the connectors listed after that, as the object of a call is
  // evaluated before its arguments.
  return std::move(fed(tx, company_id, tally)).finish(integrations_or_none(tx, company_id));
}

std::vector<domain::RevenuePoint> revenue_series(const storage::Pool& pool, const core::Clock& clock,
                                                 const std::string& company_id, domain::ChartPeriod period) {
  // The series is anchored to today, read once, so a run that crosses midnight cannot mix two
  // days.
  domain::RevenueSeriesTally tally(period, clock.today());
  auto tx = pool.read();
  return std::move(fed(tx, company_id, tally)).points();
}

std::vector<domain::TopCustomer> top_customers(const storage::Pool& pool, const core::Clock& clock,
                                               const std::string& company_id, domain::ChartPeriod period,
                                               std::size_t limit) {
  const auto today = clock.today();
  auto tx = pool.read();
  const auto names = relations::names_or_none(tx, company_id);
  domain::TopCustomersTally tally(names, period, limit, today);
  return std::move(fed(tx, company_id, tally)).items();
}

}  // namespace kestrune::service::reports
