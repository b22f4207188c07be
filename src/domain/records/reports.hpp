// Answers of the report and dashboard routes. Amounts are the decimal's own text (a point, no
// grouping, the decimals the value carries), dates "%Y-%m-%d"; objects keep their members in
// name order, as every built answer does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/reports.hpp"

namespace kestrune::domain {

// {"rows": [{net, treatment, vat}, ...]}
nlohmann::json serialize_vat_rows(const std::vector<VatRow>& rows);
nlohmann::json serialize_icp_rows(const std::vector<IcpRow>& rows);
nlohmann::json serialize_oss_rows(const std::vector<OssRow>& rows);
nlohmann::json serialize_revenue_report(const RevenueReport& report);
nlohmann::json serialize_open_items(const OpenItemsReport& report);
// One item of serialize_open_items' "items", as its text, appended to `out`: a long report is
// written item by item instead of through one JSON value per row.
void append_open_item(std::string& out, const OpenItem& item);
nlohmann::json serialize_liquidity(const LiquidityForecast& forecast);
nlohmann::json serialize_dashboard_summary(const DashboardSummary& summary);
// {"period": word, "points": [{gross, key}, ...]}
nlohmann::json serialize_revenue_series(ChartPeriod period, const std::vector<RevenuePoint>& points);
// {"items": [{name, total}, ...], "period": word}
nlohmann::json serialize_top_customers(ChartPeriod period, const std::vector<TopCustomer>& items);

}  // namespace kestrune::domain
