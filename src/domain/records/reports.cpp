/*
 * Turns finished report and dashboard values into JSON answers; nothing is calculated or sorted
 * here, and lists keep the order in which they arrive. Small helpers write rows, sums and counts,
 * so the same kind of value has the same shape in each answer that uses them. Amounts become text
 * through to_string, which avoids rounding as JSON numbers, while counts are handed over
 * unconverted. nlohmann::json sorts object members by name, so the order of pairs in the source
 * does not matter there. append_open_item builds its text by hand and has to keep that order
 * itself.
 */
#include "domain/records/reports.hpp"

#include <string>

#include "core/json_or_null.hpp"
#include "core/json_writer.hpp"
#include "core/time.hpp"

namespace kestrune::domain {

namespace {

using nlohmann::json;

json vat_row(const VatRow& row) {
  return {{"net", row.net.to_string()}, {"treatment", word(row.treatment)}, {"vat", row.vat.to_string()}};
}

// Used both for a report's total and as the base of each revenue row, so a member added here
// appears in both.
json sums(const Sums& s) {
  return {{"gross", s.gross.to_string()}, {"net", s.net.to_string()}, {"vat", s.vat.to_string()}};
}

// An empty list gives [] because the value starts as an array; a default json value would stay
// null.
json revenue_rows(const std::vector<RevenueRow>& rows) {
  json out = json::array();
  for (const auto& row : rows) {
    json item = sums(row.sums);
    // The key joins the object that sums made, and sorting places it between gross and net:
    // {"gross", "key", "net", "vat"}.
    item["key"] = row.key;
    out.push_back(std::move(item));
  }
  return out;
}

json counted(const CountedSum& sum) { return {{"count", sum.count}, {"total", sum.total.to_string()}}; }

// Calls write once for each row and collects the results in order. Any callable that takes a row
// and returns a json value fits, such as vat_row or a lambda; no rows give [].
template <class Rows, class Write>
json rows_of(const Rows& rows, Write write) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(write(row));
  return out;
}

}  // namespace

json serialize_vat_rows(const std::vector<VatRow>& rows) { return {{"rows", rows_of(rows, vat_row)}}; }

json serialize_icp_rows(const std::vector<IcpRow>& rows) {
  return {{"rows", rows_of(rows, [](const IcpRow& row) {
             // The json type is named because a lambda cannot deduce its return type from a bare
             // braced list.
             return json{{"country", row.country},
                         {"customer", row.customer},
                         {"net", row.net.to_string()},
                         {"vat_number", row.vat_number}};
           })}};
}

json serialize_oss_rows(const std::vector<OssRow>& rows) {
  return {{"rows", rows_of(rows, [](const OssRow& row) {
             return json{{"country", row.country}, {"net", row.net.to_string()}, {"vat", row.vat.to_string()}};
           })}};
}

// Both groupings go through the same row writer, so they differ only in what their key holds; the
// total has no key.
json serialize_revenue_report(const RevenueReport& report) {
  return {{"by_customer", revenue_rows(report.by_customer)},
          {"by_month", revenue_rows(report.by_month)},
          {"total", sums(report.total)}};
}

// The members of an item are listed a second time in append_open_item, so a change to one must be
// made in the other to keep both forms equal.
json serialize_open_items(const OpenItemsReport& report) {
  return {{"items", rows_of(report.items,
                            [](const OpenItem& item) {
                              return json{{"days_overdue", core::json_or_null(item.days_overdue)},
                                          {"due_date", core::json_date_or_null(item.due_date)},
                                          {"gross", item.gross.to_string()},
                                          {"id", item.id},
                                          {"issue_date", core::format_date(item.issue_date)},
                                          {"number", item.number},
                                          {"open", item.open.to_string()},
                                          {"paid", item.paid.to_string()},
                                          {"relation", item.relation}};
                            })},
          {"total_open", report.total_open.to_string()}};
}

namespace {

// The name must arrive as ready JSON text with its comma, quotes and colon, since the null branch
// copies it unchanged. For ",\"due_date\":" and no date the result is ,"due_date":null with null
// unquoted.
void append_date_member(std::string& out, std::string_view name, const std::optional<Date>& date) {
  if (date) {
    core::append_json_member(out, name, core::format_date(*date));
  } else {
    out += name;
    out += "null";
  }
}

}  // namespace

// Writes only the object, after whatever `out` already holds. The caller has to add the commas
// between items, the enclosing brackets and total_open. An item without a due date or overdue days
// begins {"days_overdue":null,"due_date":null,"gross": and so on.
void append_open_item(std::string& out, const OpenItem& item) {
  // The opening brace belongs to the first member and the later names bring their own leading
  // comma, so a new first member would have to take over the brace.
  out += "{\"days_overdue\":";
  // The test is for presence, not value: 0 days is written as 0, and only an absent number becomes
  // null.
  out += item.days_overdue ? std::to_string(*item.days_overdue) : std::string("null");
  append_date_member(out, ",\"due_date\":", item.due_date);
  core::append_json_member(out, ",\"gross\":", item.gross.to_string());
  core::append_json_member(out, ",\"id\":", item.id);
  append_date_member(out, ",\"issue_date\":", item.issue_date);
  core::append_json_member(out, ",\"number\":", item.number);
  core::append_json_member(out, ",\"open\":", item.open.to_string());
  core::append_json_member(out, ",\"paid\":", item.paid.to_string());
  core::append_json_member(out, ",\"relation\":", item.relation);
  out += '}';
}

json serialize_liquidity(const LiquidityForecast& forecast) {
  // Starting from an array keeps a forecast without weeks as [] instead of null.
  json weeks = json::array();
  for (const auto& week : forecast.weeks) {
    // The two pairs form one object, appended as a single element per week.
    weeks.push_back({{"amount", week.amount.to_string()}, {"start", core::format_date(week.start)}});
  }
  return {{"later", forecast.later.to_string()}, {"overdue", forecast.overdue.to_string()}, {"weeks", weeks}};
}

// The VAT rows reuse vat_row and so match those of serialize_vat_rows, but here they sit directly
// under "vat" without a "rows" wrapper.
json serialize_dashboard_summary(const DashboardSummary& summary) {
  return {{"drafts", summary.drafts},
          {"integrations", rows_of(summary.integrations,
                                   [](const DashboardIntegration& item) {
                                     return json{{"last_status", core::json_or_null(item.last_status)},
                                                 {"last_sync_at", core::json_or_null(item.last_sync_at)},
                                                 {"name", item.name},
                                                 {"provider", item.provider}};
                                   })},
          {"open", counted(summary.open)},
          {"overdue", counted(summary.overdue)},
          {"recent", rows_of(summary.recent,
                             [](const RecentItem& item) {
                               return json{{"gross", item.gross.to_string()},
                                           {"id", item.id},
                                           {"issue_date", core::format_date(item.issue_date)},
                                           {"number", item.number},
                                           {"relation", item.relation},
                                           {"status", word(item.status)}};
                             })},
          {"revenue_month", summary.revenue_month.to_string()},
          {"revenue_year", summary.revenue_year.to_string()},
          {"top_open", rows_of(summary.top_open,
                               [](const TopOpenItem& item) {
                                 // A shorter form than the items of serialize_open_items: it has
                                 // no id, dates, gross or paid amount, so the two cannot stand in
                                 // for each other.
                                 return json{{"days_overdue", core::json_or_null(item.days_overdue)},
                                             {"number", item.number},
                                             {"open", item.open.to_string()},
                                             {"relation", item.relation}};
                               })},
          {"vat", rows_of(summary.vat, vat_row)}};
}

// The period goes out beside the points, so an answer with no points still names the period it is
// for.
json serialize_revenue_series(ChartPeriod period, const std::vector<RevenuePoint>& points) {
  return {{"period", period_word(period)}, {"points", rows_of(points, [](const RevenuePoint& point) {
                                              return json{{"gross", point.gross.to_string()}, {"key", point.key}};
                                            })}};
}

json serialize_top_customers(ChartPeriod period, const std::vector<TopCustomer>& items) {
  return {{"items", rows_of(items,
                            [](const TopCustomer& item) {
                              return json{{"name", item.name}, {"total", item.total.to_string()}};
                            })},
          {"period", period_word(period)}};
}

}  // namespace kestrune::domain
