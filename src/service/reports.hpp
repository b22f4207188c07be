// The report, export and dashboard figures of one company, computed on every call from its
// stored documents (domain/reports.hpp holds the rules). Each operation reads in one read
// transaction, so its figures come from one snapshot, and writes nothing.
//
// Throws: the refusal of the first counted document whose totals cannot be computed
// (ApiError::validation "error.invoice.invalid_..."), ApiError::storage. Relations that
// cannot be listed are no error: names then fall back to relation ids (and the ICP report
// has no rows); integrations that cannot be listed leave the summary's list empty.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "domain/reports.hpp"
#include "storage/pool.hpp"

namespace kestrune::service::reports {

std::vector<domain::VatRow> vat(const storage::Pool& pool, const std::string& company_id, const domain::Period& period);
std::vector<domain::IcpRow> icp(const storage::Pool& pool, const std::string& company_id, const domain::Period& period);
std::vector<domain::OssRow> oss(const storage::Pool& pool, const std::string& company_id, const domain::Period& period);
domain::RevenueReport revenue(const storage::Pool& pool, const std::string& company_id, const domain::Period& period);
domain::OpenItemsReport open_items(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id);

// "facturen.csv" and "relaties.csv": the whole administration, whatever period is asked,
// handed to `emit` line by line (header line first) as each is read, so that neither is held
// whole. What throws before the first line may also throw after some.
void write_invoices_csv(const storage::Pool& pool, const std::string& company_id,
                        const std::function<void(std::string_view)>& emit);
void write_relations_csv(const storage::Pool& pool, const std::string& company_id,
                         const std::function<void(std::string_view)>& emit);

domain::LiquidityForecast liquidity(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id);
domain::DashboardSummary summary(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id);
std::vector<domain::RevenuePoint> revenue_series(const storage::Pool& pool, const core::Clock& clock,
                                                 const std::string& company_id, domain::ChartPeriod period);
std::vector<domain::TopCustomer> top_customers(const storage::Pool& pool, const core::Clock& clock,
                                               const std::string& company_id, domain::ChartPeriod period,
                                               std::size_t limit);

}  // namespace kestrune::service::reports
