// The query records of the interface: the options a route takes from its query string
// (core/query.hpp reads them). Every member is optional except `register` of PosDayQuery;
// `company_id` keeps the text as it arrived, resolve_company() turns it into the company.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/record.hpp"

namespace kestrune::core {

// A misspelt name such as "Company_id" is skipped as unknown, so company_id stays absent and
// resolve_company() gives "default".
struct CompanyQuery {
  std::optional<std::string> company_id;
};
// The argument carries a type only and selects the overload for that record. A member left out of
// its table cannot be filled from the query: its parameter counts as unknown and is skipped.
inline auto record_table(std::type_identity<CompanyQuery>) {
  return record<CompanyQuery>("CompanyQuery", optional_field("company_id", &CompanyQuery::company_id));
}

// "search=" and a bare "search" both give an empty string, which is not the same as an absent
// parameter.
struct SearchQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> search;
};
inline auto record_table(std::type_identity<SearchQuery>) {
  return record<SearchQuery>("SearchQuery", optional_field("company_id", &SearchQuery::company_id),
                             optional_field("search", &SearchQuery::search));
}

struct LimitQuery {
  std::optional<std::string> company_id;
  // Signed, with no range set here: "-5" is read as -5, so bounds are left to the code using it.
  std::optional<std::int64_t> limit;
};
inline auto record_table(std::type_identity<LimitQuery>) {
  return record<LimitQuery>("LimitQuery", optional_field("company_id", &LimitQuery::company_id),
                            optional_field("limit", &LimitQuery::limit));
}

// status and kind are taken as any text; the table checks no list of allowed values.
struct InvoiceListQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> status;
  std::optional<std::string> kind;
};
inline auto record_table(std::type_identity<InvoiceListQuery>) {
  return record<InvoiceListQuery>("InvoiceListQuery", optional_field("company_id", &InvoiceListQuery::company_id),
                                  optional_field("status", &InvoiceListQuery::status),
                                  optional_field("kind", &InvoiceListQuery::kind));
}

struct ToQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> to;
};
inline auto record_table(std::type_identity<ToQuery>) {
  return record<ToQuery>("ToQuery", optional_field("company_id", &ToQuery::company_id),
                         optional_field("to", &ToQuery::to));
}

struct LevelQuery {
  std::optional<std::string> company_id;
  // Whole numbers only: "2.5" stops at the point and is refused with 400, and so is an empty
  // value.
  std::optional<std::int64_t> level;
};
inline auto record_table(std::type_identity<LevelQuery>) {
  return record<LevelQuery>("LevelQuery", optional_field("company_id", &LevelQuery::company_id),
                            optional_field("level", &LevelQuery::level));
}

// "status=a&status=a" is refused as a duplicate field, although both values are equal.
struct StatusQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> status;
};
inline auto record_table(std::type_identity<StatusQuery>) {
  return record<StatusQuery>("StatusQuery", optional_field("company_id", &StatusQuery::company_id),
                             optional_field("status", &StatusQuery::status));
}

// An over-large limit is refused, not clamped: 18446744073709551615 is the last value that fits.
struct TopQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> period;
  std::optional<std::uint64_t> limit;  // unsigned: "-1" is an invalid digit
};
inline auto record_table(std::type_identity<TopQuery>) {
  return record<TopQuery>("TopQuery", optional_field("company_id", &TopQuery::company_id),
                          optional_field("period", &TopQuery::period), optional_field("limit", &TopQuery::limit));
}

// Has no limit, unlike TopQuery, so a limit sent here is skipped as unknown, even if it is not a
// number.
struct PeriodQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> period;
};
inline auto record_table(std::type_identity<PeriodQuery>) {
  return record<PeriodQuery>("PeriodQuery", optional_field("company_id", &PeriodQuery::company_id),
                             optional_field("period", &PeriodQuery::period));
}

// from and to are read independently: either may come alone, and a from later than to is not
// noticed here.
struct RangeQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
};
inline auto record_table(std::type_identity<RangeQuery>) {
  return record<RangeQuery>("RangeQuery", optional_field("company_id", &RangeQuery::company_id),
                            optional_field("from", &RangeQuery::from), optional_field("to", &RangeQuery::to));
}

struct DepositQuery {
  std::optional<std::string> company_id;
  // An integer member would refuse "12.5" at the point.
  std::optional<std::string> pct;  // parsed as a decimal by its route
};
inline auto record_table(std::type_identity<DepositQuery>) {
  return record<DepositQuery>("DepositQuery", optional_field("company_id", &DepositQuery::company_id),
                              optional_field("pct", &DepositQuery::pct));
}

// The till-day query of the integration interface: its company comes from the API key.
struct PosDayQuery {
  // `register` is a C++ keyword, so the member needs another name and the table maps the parameter
  // to it.
  std::string register_id;  // parameter `register`
  std::optional<std::string> business_day;
};
// required() makes an absent register a 400, but "register=" satisfies it with an empty string.
inline auto record_table(std::type_identity<PosDayQuery>) {
  return record<PosDayQuery>("PosDayQuery", required("register", &PosDayQuery::register_id),
                             optional_field("business_day", &PosDayQuery::business_day));
}

}  // namespace kestrune::core
