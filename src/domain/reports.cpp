/*
 * Turns a list of documents into sums, short lists and CSV text for reports and the dashboard. The
 * reports follow one path: a tally receives the documents one by one through add, which drops
 * those that do not qualify, computes the totals of the others and books them, and a last call
 * builds the result from what was gathered. The filters, the sign and the exact addition sit in
 * small helpers that the tallies share, so a change there shifts several reports at once. Final
 * calls marked && may move the results out, so a tally is used up after them.
 */
#include "domain/reports.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/csv.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/display.hpp"
#include "domain/totals.hpp"
#include "domain/vat.hpp"

namespace kestrune::domain {

namespace {

using core::Decimal;
using namespace std::chrono;

// The constant is built on the first call and lives until the program ends, so handing out a
// reference is fine.
const Decimal& plus_one() {
  static const Decimal one = Decimal::from_int(1);
  return one;
}
const Decimal& minus_one() {
  static const Decimal one = Decimal::from_int(-1);
  return one;
}

// The status plays no part here: having a number is what separates a counted document from a
// draft.
bool counts_as_revenue(const Invoice& document) {
  return document.number && (document.kind == DocKind::invoice || document.kind == DocKind::credit_note);
}

bool is_numbered_invoice(const Invoice& document) { return document.number && document.kind == DocKind::invoice; }

// The name shown for a document's relation: its name, else the id itself (a deleted relation,
// or no names at all because the relations could not be listed).
const std::string& display_name(const RelationNames& names, const std::string& relation_id) {
  // The result refers either into the map or to the argument itself, so both must outlive its use;
  // no string is copied.
  const auto found = names.find(relation_id);
  return found == names.end() ? relation_id : found->second;
}

// The reports' addition: a sum carries the most decimals among its non-zero terms, also when
// those cancel out, and a sum of zeros alone has none. Decimal's own addition hands back the
// other operand whenever one is zero, so 100.00 - 100.00 + 0 would read "0" and
// 100.00 - 100.00 + 5 "5", depending on the order the documents come in.
void add_exact(Decimal& sum, const Decimal& term) {
  if (term.is_zero()) return;
  // A zero sum may still carry decimals worth keeping. With sum 0.00 and term 5 the scales are 2
  // and 0, so the branch is skipped and the term is rescaled to 5.00. With sum 0 and term 12.10
  // plain addition already gives 12.10.
  if (!sum.is_zero() || term.scale() >= sum.scale()) {
    sum += term;
    return;
  }
  try {
    sum = term.rescaled(sum.scale());
  } catch (const std::overflow_error&) {
    sum = term;  // as the addition would, the decimals give way to the digits
  }
}

void add_signed(Sums& sums, const Totals& totals, const Decimal& sign) {
  add_exact(sums.net, totals.net * sign);
  add_exact(sums.vat, totals.vat * sign);
  add_exact(sums.gross, totals.gross * sign);
}

// Books each treatment group of one document into the running rows. The caller passes the sign, so
// a credit note lowers the same rows that its invoice raised.
void add_groups(VatSums& sums, const Totals& totals, const Decimal& sign) {
  for (const auto& group : totals.by_treatment) {
    const auto word = domain::word(group.treatment);
    auto at = sums.find(word);
    // The row stores the treatment next to its word because vat_rows later drops the map keys. Net
    // and VAT start at zero.
    if (at == sums.end()) at = sums.emplace(std::string(word), VatRow{group.treatment, {}, {}}).first;
    add_exact(at->second.net, group.net * sign);
    add_exact(at->second.vat, group.vat * sign);
  }
}

// The rows take over the map's order, which is the byte order of the keys; for "2024-03" style
// keys that is also the order in time.
std::vector<RevenueRow> revenue_rows(const std::map<std::string, Sums, std::less<>>& sums) {
  std::vector<RevenueRow> rows;
  rows.reserve(sums.size());
  for (const auto& [key, value] : sums) rows.push_back({key, value});
  return rows;
}

std::optional<std::int64_t> days_overdue(const Invoice& document, Date today) {
  if (!document.due_date) return std::nullopt;
  const std::int64_t days = days_between(*document.due_date, today);
  // An invoice due today gives 0 and is not overdue yet; one due yesterday gives 1. No due date
  // means never overdue.
  if (days < 1) return std::nullopt;
  return days;
}

// Integer division groups the months by three: March gives 2 / 3 + 1 = 1 and April 3 / 3 + 1 = 2.
int quarter_of(Date date) { return (static_cast<int>(unsigned(date.month())) - 1) / 3 + 1; }

}  // namespace

bool in_period(const Invoice& document, const Period& period) {
  if (!counts_as_revenue(document)) return false;
  if (!period.from && !period.to) return true;
  // The date is formatted only once a bound is present. Year, month and day stand in falling order
  // of weight with leading zeros, so comparing text puts dates in calendar order.
  const std::string date = core::format_date(document.issue_date);
  if (period.from && date < *period.from) return false;
  if (period.to && date > *period.to) return false;
  return true;
}

Decimal document_sign(const Invoice& document) {
  return document.kind == DocKind::credit_note ? minus_one() : plus_one();
}

RelationNames relation_names(const std::vector<Relation>& relations) {
  RelationNames names;
  // emplace leaves an existing entry alone, so if an id occurs twice the first name stays.
  for (const auto& relation : relations) names.emplace(relation.id, relation.name);
  return names;
}

std::vector<VatRow> vat_rows(const VatSums& sums) {
  std::vector<VatRow> rows;
  rows.reserve(sums.size());
  for (const auto& entry : sums) rows.push_back(entry.second);
  return rows;
}

bool VatTally::needs_lines(const Invoice& header) const { return in_period(header, period_); }

void VatTally::add(const Invoice& document) {
  // Repeats the test of needs_lines, because a document that failed it may arrive without lines
  // and must not reach document_totals.
  if (!in_period(document, period_)) return;
  add_groups(sums_, document_totals(document), document_sign(document));
}

std::vector<VatRow> vat_report(const std::vector<Invoice>& documents, const Period& period) {
  VatTally tally(period);
  for (const auto& document : documents) tally.add(document);
  return tally.rows();
}

std::map<std::string, IcpRelation, std::less<>> icp_relations(const std::vector<Relation>& relations) {
  std::map<std::string, IcpRelation, std::less<>> lookup;
  for (const auto& relation : relations) {
    // The return lists the bare number, so numbers typed with blanks or dots are one customer.
    std::optional<std::string> vat_number;
    if (relation.tax_ident) vat_number = compact_vat_number(*relation.tax_ident);
    // A number that compacts to nothing is turned into an absent one, so IcpTally::add has a
    // single condition to test.
    if (vat_number && vat_number->empty()) vat_number.reset();
    lookup.emplace(relation.id, IcpRelation{relation.name, relation.country, std::move(vat_number)});
  }
  return lookup;
}

bool is_icp_country(std::string_view country) {
  // The table of EU standard rates names exactly the member states; the Netherlands is the
  // home country, so its supplies are domestic.
  return core::upper_case(core::trim_white_space(country)) != "NL" && eu_standard_vat_rate(country).has_value();
}

bool IcpTally::needs_lines(const Invoice& header) const { return in_period(header, period_); }

// Sums the qualifying lines of one document first and books the result once, with the document's
// sign, under the customer's VAT number. The relation tests come before the lines are read, so
// documents of domestic customers or of those without a number cost little.
void IcpTally::add(const Invoice& document) {
  if (!in_period(document, period_)) return;
  const auto relation = relations_.find(document.relation_id);
  if (relation == relations_.end() || !relation->second.vat_number) return;
  if (!is_icp_country(relation->second.country)) return;
  // The supply is what the lines state; the document discount is a settlement that the
  // listing leaves out.
  Decimal net;
  for (const auto& line : document.lines) {
    // Both conditions must hold: a line of another type, or one with another treatment, adds
    // nothing even when the rest of the document is reverse charged.
    if (line.line_type != LineType::item || line.vat != VatTreatment::reverse) continue;
    add_exact(net, line_amounts(line, document.prices_include_vat, std::nullopt).net);
  }
  // Leaving before the group is created keeps a document without such lines from deciding the
  // country and name shown for that VAT number.
  if (net.is_zero()) return;
  const std::string& vat_number = *relation->second.vat_number;
  // Grouping by number rather than by relation joins two relations that share a VAT number into
  // one row.
  auto at = groups_.find(vat_number);
  if (at == groups_.end()) {
    at = groups_
             .emplace(vat_number, IcpRow{core::upper_case(core::trim_white_space(relation->second.country)),
                                         relation->second.name,
                                         {},
                                         vat_number})
             .first;
  }
  // The lines were added unsigned, so the sign is applied here exactly once; a credit note of
  // 40.00 after an invoice of 100.00 leaves 60.00.
  add_exact(at->second.net, net * document_sign(document));
}

std::vector<IcpRow> IcpTally::rows() && {
  std::vector<IcpRow> rows;
  for (auto& entry : groups_) {
    // add refuses a zero document, but an invoice and its credit note can still cancel each other
    // out over the period, so zero groups are dropped here as well.
    if (!entry.second.net.is_zero()) rows.push_back(std::move(entry.second));
  }
  return rows;
}

std::vector<IcpRow> icp_report(const std::vector<Invoice>& documents, const IcpRelations& relations,
                               const Period& period) {
  IcpTally tally(relations, period);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).rows();
}

// The country is tested for presence before it is dereferenced, and a country of blanks counts as
// none.
bool OssTally::needs_lines(const Invoice& header) const {
  return in_period(header, period_) && header.oss_country && !core::trim_white_space(*header.oss_country).empty();
}

void OssTally::add(const Invoice& document) {
  // Using the full needs_lines test here, not just the period, is what allows the country to be
  // dereferenced below.
  if (!needs_lines(document)) return;
  const auto country = core::trim_white_space(*document.oss_country);
  const Totals totals = document_totals(document);
  const Decimal sign = document_sign(document);
  // Upper-casing the trimmed country makes " de" and "DE" one group; the same text is shown in the
  // row.
  const std::string key = core::upper_case(country);
  auto at = groups_.find(key);
  if (at == groups_.end()) at = groups_.emplace(key, OssRow{key, {}, {}}).first;
  add_exact(at->second.net, totals.net * sign);
  add_exact(at->second.vat, totals.vat * sign);
}

std::vector<OssRow> OssTally::rows() && {
  std::vector<OssRow> rows;
  rows.reserve(groups_.size());
  // Unlike the ICP rows, a country whose amounts cancel out keeps its row.
  for (auto& entry : groups_) rows.push_back(std::move(entry.second));
  return rows;
}

std::vector<OssRow> oss_report(const std::vector<Invoice>& documents, const Period& period) {
  OssTally tally(period);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).rows();
}

bool RevenueTally::needs_lines(const Invoice& header) const { return in_period(header, period_); }

// The totals are computed once and added to three places, so the customer rows and the month rows
// each add up to the same total.
void RevenueTally::add(const Invoice& document) {
  if (!in_period(document, period_)) return;
  const Totals totals = document_totals(document);
  const Decimal sign = document_sign(document);
  const std::string date = core::format_date(document.issue_date);
  add_signed(total_, totals, sign);
  // The first seven characters of "2024-03-15" are "2024-03". The index operator creates a zero
  // entry for a month not met before.
  add_signed(by_month_[date.substr(0, 7)], totals, sign);
  // The key is the shown name, not the id, so relations with the same name end up in one row.
  // TopCustomersTally keeps them apart.
  add_signed(by_customer_[display_name(names_, document.relation_id)], totals, sign);
}

RevenueReport RevenueTally::report() && { return {revenue_rows(by_customer_), revenue_rows(by_month_), total_}; }

RevenueReport revenue_report(const std::vector<Invoice>& documents, const RelationNames& names, const Period& period) {
  RevenueTally tally(names, period);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).report();
}

bool OpenItemsTally::needs_lines(const Invoice& header) const { return is_numbered_invoice(header); }

void OpenItemsTally::add(const Invoice& document) {
  if (!is_numbered_invoice(document)) return;
  const Totals totals = document_totals(document);
  const Decimal paid = paid_of_(document);
  const Decimal open = totals.gross - paid;
  // Fully paid and overpaid invoices stop here, so an overpayment of 10.00 on one invoice does not
  // lower the open total of the others.
  if (!open.is_positive()) return;
  add_exact(report_.total_open, open);
  report_.items.push_back({days_overdue(document, today_), document.due_date, totals.gross, document.id,
                           document.issue_date, *document.number, open, paid,
                           display_name(names_, document.relation_id)});
}

OpenItemsReport OpenItemsTally::finish() && {
  // The keys are sorted and every item then moved once into its place: a merge sort of the
  // items themselves moves each of them at every level.
  auto& items = report_.items;
  // Items that are not overdue get 0. Real values start at 1, so those items end up behind every
  // overdue one.
  const auto key = [](const OpenItem& item) { return item.days_overdue.value_or(0); };
  // Equal neighbours count as sorted, so a list without overdue items, among others, is returned
  // without building a second one.
  if (std::ranges::is_sorted(items, std::greater<>(), key)) return std::move(report_);
  struct Place {
    std::int64_t days;
    std::size_t index;
  };
  core::MappedVector<Place> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.push_back({key(items[i]), i});
  // With days 3, none and 10 the pairs (3,0), (0,1), (10,2) become (10,2), (3,0), (0,1). Stability
  // keeps equal days in list order.
  std::ranges::stable_sort(order, std::greater<>(), &Place::days);
  core::MappedVector<OpenItem> sorted;
  sorted.reserve(items.size());
  // Each index occurs once in order, so no item is read again after it has been moved from.
  for (const Place& place : order) sorted.push_back(std::move(items[place.index]));
  items = std::move(sorted);
  return std::move(report_);
}

OpenItemsReport open_items_report(const std::vector<Invoice>& documents, const RelationNames& names,
                                  const PaidLookup& paid_of, Date today) {
  OpenItemsTally tally(names, paid_of, today);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).finish();
}

LiquidityTally::LiquidityTally(PaidLookup paid_of, Date today) : paid_of_(std::move(paid_of)), today_(today) {
  for (std::size_t i = 0; i < forecast_.weeks.size(); ++i) {
    // The weeks run from today, not from a Monday: the first starts today and the sixth 35 days
    // later.
    forecast_.weeks[i].start = Date(sys_days(today) + days(7 * static_cast<int>(i)));
  }
}

bool LiquidityTally::needs_lines(const Invoice& header) const { return is_numbered_invoice(header); }

void LiquidityTally::add(const Invoice& document) {
  if (!is_numbered_invoice(document)) return;
  const Totals totals = document_totals(document);
  const Decimal open = totals.gross - paid_of_(document);
  if (!open.is_positive()) return;
  // Without a due date the money is expected on the issue date, so such an invoice counts as
  // overdue from the day after it was issued.
  const std::int64_t offset = days_between(today_, document.due_date.value_or(document.issue_date));
  // The negative case has to come first: integer division rounds towards zero, so -3 / 7 is 0 and
  // would land in the first week. Further on, offset 6 gives week 0, 13 gives week 1 and 41 gives
  // week 5.
  if (offset < 0) {
    add_exact(forecast_.overdue, open);
  } else if (offset < 7 * static_cast<std::int64_t>(forecast_.weeks.size())) {
    add_exact(forecast_.weeks[static_cast<std::size_t>(offset / 7)].amount, open);
  } else {
    add_exact(forecast_.later, open);
  }
}

LiquidityForecast liquidity_forecast(const std::vector<Invoice>& documents, const PaidLookup& paid_of, Date today) {
  LiquidityTally tally(paid_of, today);
  for (const auto& document : documents) tally.add(document);
  // forecast() hands out a reference into the tally; returning by value copies it before the tally
  // is destroyed.
  return tally.forecast();
}

namespace {

// Length of both dashboard lists, the top open items and the recent ones.
constexpr std::size_t kListed = 6;

// Keeps the first kListed of a list stably sorted by `key`, largest first, as items come in
// list order: a new item goes after every kept one whose key is not smaller, and an item
// pushed beyond kListed can never come back.
template <class T, class Key>
void keep_listed(std::vector<T>& kept, T item, Key key) {
  const auto at = std::find_if(kept.begin(), kept.end(), [&](const T& other) { return key(other) < key(item); });
  // Nothing kept is smaller and the list is full, so the item cannot get in. In a list that is not
  // full, the same position means adding it at the end.
  if (at == kept.end() && kept.size() >= kListed) return;
  // The list may hold one item too many for a moment; the last one, which ranks lowest, is then
  // removed.
  kept.insert(at, std::move(item));
  if (kept.size() > kListed) kept.pop_back();
}

}  // namespace

bool DashboardTally::needs_lines(const Invoice& header) const { return header.number.has_value(); }

// The order of the steps decides what a document counts for. Without a number it can only be a
// draft; quotes and orders leave after their totals; what remains adds to revenue and VAT, and
// only invoices go on to the open and recent lists.
void DashboardTally::add(const Invoice& document) {
  if (!document.number) {
    if (document.kind == DocKind::invoice) ++summary_.drafts;
    return;
  }
  const Totals totals = document_totals(document);
  if (document.kind == DocKind::quote || document.kind == DocKind::order) return;
  const std::string& relation = display_name(names_, document.relation_id);
  const Decimal sign = document_sign(document);
  if (document.issue_date.year() == today_.year()) {
    add_exact(summary_.revenue_year, totals.gross * sign);
    // Sitting inside the year test, the month comparison cannot match the same month of an earlier
    // year.
    if (document.issue_date.month() == today_.month()) add_exact(summary_.revenue_month, totals.gross * sign);
    add_groups(vat_, totals, sign);
  }
  // A credit note has lowered revenue and VAT by now, but it is neither an open item nor shown
  // among the recent ones.
  if (document.kind != DocKind::invoice) return;
  const Decimal open = totals.gross - paid_of_(document);
  // Only the open figures depend on this: a paid invoice skips the block and still reaches the
  // recent list below.
  if (open.is_positive()) {
    add_exact(summary_.open.total, open);
    ++summary_.open.count;
    const auto overdue = days_overdue(document, today_);
    if (overdue) {
      add_exact(summary_.overdue.total, open);
      ++summary_.overdue.count;
    }
    // Items not yet overdue rank as 0, so they fill places that overdue ones leave free. Ties keep
    // the order in which the documents came.
    keep_listed(summary_.top_open, TopOpenItem{overdue, *document.number, open, relation},
                [](const TopOpenItem& item) { return item.days_overdue.value_or(0); });
  }
  // Later issue dates go first, and of two invoices with the same date the one added earlier stays
  // ahead.
  keep_listed(summary_.recent,
              RecentItem{totals.gross, document.id, document.issue_date, *document.number, relation, document.status},
              [](const RecentItem& item) { return item.issue_date; });
}

// The VAT rows are built only now because their sums can change with each document; the other
// figures are kept up to date in summary_ by add.
DashboardSummary DashboardTally::finish(std::vector<DashboardIntegration> integrations) && {
  summary_.vat = vat_rows(vat_);
  summary_.integrations = std::move(integrations);
  return std::move(summary_);
}

DashboardSummary dashboard_summary(const std::vector<Invoice>& documents, const RelationNames& names,
                                   const PaidLookup& paid_of, std::vector<DashboardIntegration> integrations,
                                   Date today) {
  DashboardTally tally(names, paid_of, today);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).finish(std::move(integrations));
}

// Gives back the words that series_period reads, so a period survives the way to text and back.
std::string_view period_word(ChartPeriod period) {
  switch (period) {
    case ChartPeriod::week: return "week";
    case ChartPeriod::quarter: return "quarter";
    case ChartPeriod::year: return "year";
    case ChartPeriod::month: break;
  }
  return "month";
}

ChartPeriod series_period(const std::optional<std::string>& word) {
  // An absent optional never equals a text, so it passes all comparisons and ends as month without
  // a separate test.
  if (word == "week") return ChartPeriod::week;
  if (word == "quarter") return ChartPeriod::quarter;
  if (word == "year") return ChartPeriod::year;
  return ChartPeriod::month;
}

ChartPeriod top_period(const std::optional<std::string>& word) {
  if (word == "quarter") return ChartPeriod::quarter;
  if (word == "year") return ChartPeriod::year;
  return ChartPeriod::month;
}

std::size_t top_limit(const std::optional<std::uint64_t>& limit) {
  if (!limit) return 8;
  // Clamping happens in 64 bits, before the conversion, so a huge value cannot wrap round to a
  // small one on the way to size_t.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, 50));
}

// RevenueSeriesTally matches documents to buckets by comparing this text with the labels of
// dashboard_buckets, so both have to format a period in the same way.
std::string bucket_key(Date date, ChartPeriod period) {
  const int year = static_cast<int>(date.year());
  switch (period) {
    case ChartPeriod::week: {
      // The ISO week holding a day is the week of its Thursday, and so is its year.
      const sys_days day(date);
      // iso_encoding runs from 1 for Monday to 7 for Sunday, so this moves to the Thursday of the
      // same week. Monday 30 December 2024 moves 3 days on to 2 January 2025; Sunday 3 January
      // 2021 moves 3 days back to 31 December 2020.
      const sys_days thursday = day + days(4 - static_cast<int>(weekday(day).iso_encoding()));
      const year_month_day thursday_date(thursday);
      // Counts whole weeks since 1 January of the Thursday's year. 2 January 2025 gives 1 / 7 + 1
      // = 1, hence 2025-W01; 31 December 2020 gives 365 / 7 + 1 = 53, hence 2020-W53.
      const auto week = (thursday - sys_days(thursday_date.year() / January / 1)).count() / 7 + 1;
      return fmt::format("{:04}-W{:02}", static_cast<int>(thursday_date.year()), week);
    }
    case ChartPeriod::quarter: return quarter_labels({{year, quarter_of(date)}}).front();
    case ChartPeriod::year: return fmt::format("{:04}", year);
    case ChartPeriod::month: break;
  }
  return month_labels({{year, static_cast<int>(unsigned(date.month()))}}).front();
}

std::vector<std::string> dashboard_buckets(Date today, ChartPeriod period) {
  const int year = static_cast<int>(today.year());
  switch (period) {
    case ChartPeriod::week: {
      std::vector<std::string> labels;
      for (int back = 11; back >= 0; --back) {
        // Going back in steps of seven days keeps the weekday, so each step lands in the week
        // before, and bucket_key takes care of the change of year.
        labels.push_back(bucket_key(Date(sys_days(today) - days(7 * back)), ChartPeriod::week));
      }
      return labels;
    }
    case ChartPeriod::quarter: {
      std::vector<std::pair<std::int32_t, std::int32_t>> quarters;
      // Numbers the quarters in one row, so that stepping back crosses years by plain subtraction.
      // For Q2 2025 the index is 8101; seven back is 8094, which is 2023 with remainder 2, so Q3
      // 2023.
      const int index = year * 4 + quarter_of(today) - 1;
      for (int back = 7; back >= 0; --back) quarters.emplace_back((index - back) / 4, (index - back) % 4 + 1);
      return quarter_labels(std::move(quarters));
    }
    case ChartPeriod::year: {
      std::vector<std::string> labels;
      for (int back = 4; back >= 0; --back) labels.push_back(fmt::format("{:04}", year - back));
      return labels;
    }
    case ChartPeriod::month: break;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> months;
  // The same counting with twelve months: March 2025 is 24302, and eleven back is 24291, which is
  // 2024 with remainder 3, so April 2024.
  const int index = year * 12 + static_cast<int>(unsigned(today.month())) - 1;
  for (int back = 11; back >= 0; --back) months.emplace_back((index - back) / 12, (index - back) % 12 + 1);
  return month_labels(std::move(months));
}

RevenueSeriesTally::RevenueSeriesTally(ChartPeriod period, Date today) : period_(period) {
  // All buckets are created up front with zero, so a period without revenue still gets a point,
  // and add can tell from a missing key that a date lies outside the window.
  for (auto& label : dashboard_buckets(today, period)) sums_.emplace(std::move(label), Decimal());
}

bool RevenueSeriesTally::needs_lines(const Invoice& header) const { return counts_as_revenue(header); }

void RevenueSeriesTally::add(const Invoice& document) {
  if (!counts_as_revenue(document)) return;
  // The bucket is looked up before the totals are computed, so a document outside the window costs
  // no calculation and cannot end the series with an error.
  const auto at = sums_.find(bucket_key(document.issue_date, period_));
  if (at == sums_.end()) return;
  add_exact(at->second, document_totals(document).gross * document_sign(document));
}

std::vector<RevenuePoint> RevenueSeriesTally::points() && {
  std::vector<RevenuePoint> points;
  points.reserve(sums_.size());
  for (auto& [key, gross] : sums_) points.push_back({gross, key});
  return points;
}

std::vector<RevenuePoint> revenue_series(const std::vector<Invoice>& documents, ChartPeriod period, Date today) {
  RevenueSeriesTally tally(period, today);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).points();
}

bool TopCustomersTally::needs_lines(const Invoice& header) const {
  if (!counts_as_revenue(header)) return false;
  const Date date = header.issue_date;
  // The year is tested for every period, since a month or quarter number alone would also match
  // earlier years. For the year period nothing more is needed.
  if (date.year() != today_.year()) return false;
  if (period_ == ChartPeriod::quarter) return quarter_of(date) == quarter_of(today_);
  if (period_ == ChartPeriod::month) return date.month() == today_.month();
  return true;
}

void TopCustomersTally::add(const Invoice& document) {
  if (!needs_lines(document)) return;
  // Adding up by id keeps customers with the same name separate; the name is only looked up for
  // the rows that are shown.
  add_exact(totals_[document.relation_id], document_totals(document).gross * document_sign(document));
}

std::vector<TopCustomer> TopCustomersTally::items() && {
  std::vector<std::pair<std::string, Decimal>> ranked;
  for (auto& [relation, total] : totals_) {
    // Customers whose credit notes equal or exceed their invoices are left out before ranking, so
    // they take no place within the limit.
    if (total.is_positive()) ranked.emplace_back(relation, total);
  }
  // The map delivered the relations by id, and the stable sort leaves equal totals in that order,
  // which makes the result repeatable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cutting only after the sort keeps the largest totals; the test makes sure the list is never
  // made longer.
  if (ranked.size() > limit_) ranked.resize(limit_);
  std::vector<TopCustomer> items;
  items.reserve(ranked.size());
  for (const auto& [relation, total] : ranked) items.push_back({display_name(names_, relation), total});
  return items;
}

std::vector<TopCustomer> top_customers(const std::vector<Invoice>& documents, const RelationNames& names,
                                       ChartPeriod period, std::size_t limit, Date today) {
  TopCustomersTally tally(names, period, limit, today);
  for (const auto& document : documents) tally.add(document);
  return std::move(tally).items();
}

namespace {

// Takes views, so texts made on the spot by a caller stay valid only until the end of the
// statement with the call; they are written out before that.
void append_csv_line(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const auto field : fields) {
    if (!first) out.push_back(',');
    first = false;
    out += core::csv_field(field);
  }
  out.push_back('\n');
}

}  // namespace

// The fields must stay in the order of the columns in kInvoicesCsvHeader. Amounts are written as
// the totals give them, without document_sign, so a credit note is not negated here. The open
// amount can be below zero when more was paid than the gross.
void append_invoice_csv_line(std::string& out, const Invoice& document, const RelationNames& names,
                             const Decimal& paid) {
  const Totals totals = document_totals(document);
  append_csv_line(
      out, {document.number.value_or(""), word(document.kind), core::format_date(document.issue_date),
            document.due_date ? core::format_date(*document.due_date) : std::string(),
            display_name(names, document.relation_id), word(document.status), totals.net.to_string(),
            totals.vat.to_string(), totals.gross.to_string(), paid.to_string(), (totals.gross - paid).to_string()});
}

std::string invoices_csv(const std::vector<Invoice>& documents, const RelationNames& names, const PaidLookup& paid_of) {
  std::string out(kInvoicesCsvHeader);
  std::vector<const Invoice*> numbered;
  // Pointers are sorted instead of the documents, which avoids copying them. The list starts out
  // with all documents; those without a number drop out in the loop below.
  for (const auto& document : documents) numbered.push_back(&document);
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const Invoice* a, const Invoice* b) { return a->issue_date < b->issue_date; });
  for (const Invoice* document : numbered) {
    // Skipping comes before paid_of is called, because the lookup is meant to be asked about
    // numbered documents only.
    if (!document->number) continue;
    append_invoice_csv_line(out, *document, names, paid_of(*document));
  }
  return out;
}

void append_relation_csv_line(std::string& out, const Relation& r) {
  // Gives a view of the text held in the relation, or an empty one when it is absent, so an absent
  // value and an empty text look the same in the export.
  const auto or_empty = [](const std::optional<std::string>& text) -> std::string_view {
    return text ? std::string_view(*text) : std::string_view();
  };
  // Thirteen fields in the order of kRelationsCsvHeader; a column added or moved there has to be
  // added or moved here too.
  append_csv_line(out,
                  {r.id, r.name, or_empty(r.contact), or_empty(r.email), or_empty(r.telephone), or_empty(r.commerce_nr),
                   or_empty(r.tax_ident), r.street, r.postal_code, r.city, r.country, or_empty(r.iban), r.segment});
}

std::string relations_csv(const std::vector<Relation>& relations) {
  std::string out(kRelationsCsvHeader);
  for (const auto& r : relations) append_relation_csv_line(out, r);
  return out;
}

}  // namespace kestrune::domain
