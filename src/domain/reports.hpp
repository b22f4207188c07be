// The period reports and dashboard figures, computed from a company's documents as loaded
// (newest created first). Pure: documents, relation data, paid amounts and today are passed
// in; nothing is read or written here. The tallies take the documents one at a time in that
// order and keep only their sums and short lists, so that a report never needs every document
// at once; the functions over a whole vector feed a tally. A tally's needs_lines(header) tells
// from a document's header alone whether add() looks at its lines: where it does not, the
// document may come without them.
//
// Sums: every amount a document adds is first multiplied by its sign (-1 for a credit note,
// +1 otherwise), so a zero amount enters as a plain 0. A sum carries the most decimals among
// its non-zero terms, whatever their order and also when they cancel out: 12.10 + 0 is
// 12.10, 100.00 - 100.00 + 0 is 0.00, 100.00 - 100.00 + 5 is 5.00, and a sum of only zeros
// is "0".
//
// Totals of a document that cannot be computed end the whole report with that document's
// refusal (ApiError::validation, "error.invoice.invalid_..."); the paid-amount lookup may
// throw ApiError::storage. Every other document that does not qualify is skipped silently.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/mapped_blocks.hpp"
#include "domain/dunning_decision.hpp"  // days_between
#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "domain/relation.hpp"

namespace kestrune::domain {

using Date = std::chrono::year_month_day;
using RelationNames = std::map<std::string, std::string, std::less<>>;
// The paid total of a document; asked only of numbered documents, in list order.
using PaidLookup = std::function<core::Decimal(const Invoice&)>;

// Issue-date bounds of the VAT, ICP, OSS and revenue reports, compared with the
// "%Y-%m-%d" text byte by byte, inclusive; absent leaves that side open. Not checked as
// dates: "2024-03" as `to` ends before 2024-03-01, an empty `to` takes nothing.
struct Period {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Whether a document counts in a period report: an invoice or credit note with a number
// (whatever its status) whose issue date lies within the bounds.
bool in_period(const Invoice& document, const Period& period);
// -1 for a credit note, +1 for every other kind.
core::Decimal document_sign(const Invoice& document);

// Id -> name of every relation; a document whose relation is missing shows its relation id.
RelationNames relation_names(const std::vector<Relation>& relations);

struct VatRow {
  VatTreatment treatment = VatTreatment::standard;
  core::Decimal net;
  core::Decimal vat;
};
// Per-treatment sums keyed by the treatment's word, so rows come out in its byte order.
using VatSums = std::map<std::string, VatRow, std::less<>>;
std::vector<VatRow> vat_rows(const VatSums& sums);

// One row per treatment met in a taken document's groups (document discount and OSS rates
// applied), signed sums, in the treatment word's byte order.
std::vector<VatRow> vat_report(const std::vector<Invoice>& documents, const Period& period);
class VatTally {
 public:
  explicit VatTally(Period period) : period_(std::move(period)) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  std::vector<VatRow> rows() const { return vat_rows(sums_); }

 private:
  Period period_;
  VatSums sums_;
};

// An entry of the ICP lookup: the VAT number compacted (compact_vat_number), absent when
// nothing is left of it; name and country as stored.
struct IcpRelation {
  std::string name;
  std::string country;
  std::optional<std::string> vat_number;
};
std::map<std::string, IcpRelation, std::less<>> icp_relations(const std::vector<Relation>& relations);

// Whether the trimmed, upper-cased code is one of the 26 other EU member states (GR for
// Greece; NL, EL, XI are not).
bool is_icp_country(std::string_view country);

struct IcpRow {
  std::string country;
  std::string customer;
  core::Decimal net;
  std::string vat_number;
};
// Reverse-charge item lines (line discount applied, the document discount not) of taken
// documents to relations with a VAT number in another EU state, grouped by the compacted
// number in byte order; country and name come from the first document met; zero groups are left out.
using IcpRelations = std::map<std::string, IcpRelation, std::less<>>;
std::vector<IcpRow> icp_report(const std::vector<Invoice>& documents, const IcpRelations& relations,
                               const Period& period);
class IcpTally {
 public:
  // `relations` must outlive the tally.
  IcpTally(const IcpRelations& relations, Period period) : relations_(relations), period_(std::move(period)) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  std::vector<IcpRow> rows() &&;

 private:
  const IcpRelations& relations_;
  Period period_;
  std::map<std::string, IcpRow, std::less<>> groups_;
};

struct OssRow {
  std::string country;
  core::Decimal net;
  core::Decimal vat;
};
// Whole-document net and VAT of taken documents with an OSS country, keyed by that country
// trimmed and upper-cased.
std::vector<OssRow> oss_report(const std::vector<Invoice>& documents, const Period& period);
class OssTally {
 public:
  explicit OssTally(Period period) : period_(std::move(period)) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  std::vector<OssRow> rows() &&;

 private:
  Period period_;
  std::map<std::string, OssRow, std::less<>> groups_;
};

struct Sums {
  core::Decimal net;
  core::Decimal vat;
  core::Decimal gross;
};
struct RevenueRow {
  std::string key;
  Sums sums;
};
struct RevenueReport {
  std::vector<RevenueRow> by_customer;  // key: relation name, else relation id
  std::vector<RevenueRow> by_month;     // key: first seven characters of the issue date
  Sums total;
};
RevenueReport revenue_report(const std::vector<Invoice>& documents, const RelationNames& names, const Period& period);
class RevenueTally {
 public:
  // `names` must outlive the tally.
  RevenueTally(const RelationNames& names, Period period) : names_(names), period_(std::move(period)) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  RevenueReport report() &&;

 private:
  const RelationNames& names_;
  Period period_;
  std::map<std::string, Sums, std::less<>> by_customer_;
  std::map<std::string, Sums, std::less<>> by_month_;
  Sums total_;
};

struct OpenItem {
  std::optional<std::int64_t> days_overdue;  // at least 1, else absent
  std::optional<Date> due_date;
  core::Decimal gross;
  std::string id;
  Date issue_date;
  std::string number;
  core::Decimal open;
  core::Decimal paid;
  std::string relation;
};
struct OpenItemsReport {
  // Most days overdue first; ties keep the list order. One item per open invoice, held until
  // all are known: its large blocks are mapped.
  core::MappedVector<OpenItem> items;
  core::Decimal total_open;
};
// Numbered invoices (no other kind) whose gross minus paid is above zero, whatever their
// status.
OpenItemsReport open_items_report(const std::vector<Invoice>& documents, const RelationNames& names,
                                  const PaidLookup& paid_of, Date today);
// Keeps the open items (not their documents) until the end, when their order is known.
class OpenItemsTally {
 public:
  // `names` must outlive the tally.
  OpenItemsTally(const RelationNames& names, PaidLookup paid_of, Date today)
      : names_(names), paid_of_(std::move(paid_of)), today_(today) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  OpenItemsReport finish() &&;

 private:
  const RelationNames& names_;
  PaidLookup paid_of_;
  Date today_;
  OpenItemsReport report_;
};

struct LiquidityWeek {
  core::Decimal amount;
  Date start;  // today + 7 x index
};
struct LiquidityForecast {
  core::Decimal later;
  core::Decimal overdue;
  std::array<LiquidityWeek, 6> weeks;
};
// The open amounts of numbered invoices by expected date (due date, else issue date) minus
// today: below 0 overdue, 0..41 the week offset / 7, 42 and more later.
LiquidityForecast liquidity_forecast(const std::vector<Invoice>& documents, const PaidLookup& paid_of, Date today);
class LiquidityTally {
 public:
  LiquidityTally(PaidLookup paid_of, Date today);
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  const LiquidityForecast& forecast() const { return forecast_; }

 private:
  PaidLookup paid_of_;
  Date today_;
  LiquidityForecast forecast_;
};

struct DashboardIntegration {
  std::optional<std::string> last_status;
  std::optional<std::string> last_sync_at;
  std::string name;
  std::string provider;
};
struct TopOpenItem {
  std::optional<std::int64_t> days_overdue;
  std::string number;
  core::Decimal open;
  std::string relation;
};
struct RecentItem {
  core::Decimal gross;
  std::string id;
  Date issue_date;
  std::string number;
  std::string relation;
  InvoiceStatus status = InvoiceStatus::draft;
};
struct CountedSum {
  std::int64_t count = 0;
  core::Decimal total;
};
struct DashboardSummary {
  std::int64_t drafts = 0;
  std::vector<DashboardIntegration> integrations;
  CountedSum open;
  CountedSum overdue;
  std::vector<RecentItem> recent;  // at most 6, latest issue date first
  core::Decimal revenue_month;
  core::Decimal revenue_year;
  std::vector<TopOpenItem> top_open;  // at most 6, most days overdue first
  std::vector<VatRow> vat;            // of today's year
};
// Totals are computed for every numbered document, quotes and orders included, before their
// kind is looked at. The integrations are passed through.
DashboardSummary dashboard_summary(const std::vector<Invoice>& documents, const RelationNames& names,
                                   const PaidLookup& paid_of, std::vector<DashboardIntegration> integrations,
                                   Date today);
// Keeps the sums and the six first of each list as they stand after the documents so far.
class DashboardTally {
 public:
  // `names` must outlive the tally.
  DashboardTally(const RelationNames& names, PaidLookup paid_of, Date today)
      : names_(names), paid_of_(std::move(paid_of)), today_(today) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  DashboardSummary finish(std::vector<DashboardIntegration> integrations) &&;

 private:
  const RelationNames& names_;
  PaidLookup paid_of_;
  Date today_;
  DashboardSummary summary_;
  VatSums vat_;
};

enum class ChartPeriod { week, month, quarter, year };
std::string_view period_word(ChartPeriod period);
// Revenue series: exactly "week", "quarter" or "year"; anything else (absent included) is month.
ChartPeriod series_period(const std::optional<std::string>& word);
// Top customers: exactly "quarter" or "year"; anything else, "week" included, is month.
ChartPeriod top_period(const std::optional<std::string>& word);
// Absent 8, 0 gives 1, above 50 gives 50.
std::size_t top_limit(const std::optional<std::uint64_t>& limit);

// The label of the bucket holding `date`: "2025-W01" (ISO week and week-based year),
// "2025-03", "2025-Q1" or "2025".
std::string bucket_key(Date date, ChartPeriod period);
// The labels of today's bucket and those before it, oldest first: 12 weeks, 12 months,
// 8 quarters or 5 years.
std::vector<std::string> dashboard_buckets(Date today, ChartPeriod period);

struct RevenuePoint {
  core::Decimal gross;
  std::string key;
};
// Signed gross of numbered invoices and credit notes per window bucket; documents outside
// the window are not totalled.
std::vector<RevenuePoint> revenue_series(const std::vector<Invoice>& documents, ChartPeriod period, Date today);
class RevenueSeriesTally {
 public:
  RevenueSeriesTally(ChartPeriod period, Date today);
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  std::vector<RevenuePoint> points() &&;

 private:
  ChartPeriod period_;
  std::map<std::string, core::Decimal, std::less<>> sums_;
};

struct TopCustomer {
  std::string name;
  core::Decimal total;
};
// Signed gross per relation of the numbered invoices and credit notes issued in today's
// calendar month, quarter or year; totals above zero only, largest first (equal totals by
// relation id), at most `limit`.
std::vector<TopCustomer> top_customers(const std::vector<Invoice>& documents, const RelationNames& names,
                                       ChartPeriod period, std::size_t limit, Date today);
class TopCustomersTally {
 public:
  // `names` must outlive the tally.
  TopCustomersTally(const RelationNames& names, ChartPeriod period, std::size_t limit, Date today)
      : names_(names), period_(period), limit_(limit), today_(today) {}
  void add(const Invoice& document);
  bool needs_lines(const Invoice& header) const;
  std::vector<TopCustomer> items() &&;

 private:
  const RelationNames& names_;
  ChartPeriod period_;
  std::size_t limit_;
  Date today_;
  std::map<std::string, core::Decimal, std::less<>> totals_;
};

// The invoice export: every numbered document of any kind by issue date (stable, so equal
// dates keep the list order), header line first, each line ending in "\n".
std::string invoices_csv(const std::vector<Invoice>& documents, const RelationNames& names, const PaidLookup& paid_of);
inline constexpr std::string_view kInvoicesCsvHeader =
    "nummer,soort,datum,vervaldatum,relatie,status,netto,btw,bruto,betaald,openstaand\n";
// Appends the export line of one numbered document that has `paid` booked on it.
void append_invoice_csv_line(std::string& out, const Invoice& document, const RelationNames& names,
                             const core::Decimal& paid);
// The relation export, in the order given.
std::string relations_csv(const std::vector<Relation>& relations);
inline constexpr std::string_view kRelationsCsvHeader =
    "nummer,naam,contact,email,telefoon,kvk,btw,adres,postcode,plaats,land,iban,segment\n";
void append_relation_csv_line(std::string& out, const Relation& relation);

}  // namespace kestrune::domain
